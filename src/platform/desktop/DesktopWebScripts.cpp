#include "platform/desktop/DesktopWebScripts.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QVariant>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <cmath>
#include <limits>

namespace lorvane::desktop_web {

namespace {

constexpr const char* kBridgeObject = "lorvaneNative";
constexpr const char* kCallFunction = "__lorvaneNativeCall";
constexpr const char* kGlobalsScript = "lorvane-globals";

bool isIdentifierCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

QWebEngineScript documentScript(const QString& name, const QString& source)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    return script;
}

// The channel's client library and the function the bridged declarations
// call: it queues calls until the channel is up, passes strings, booleans and
// numbers on and every other value as null. The library stays inside the
// function: the page sees no name of it.
QString bridgeSource()
{
    QFile library(":/qtwebchannel/qwebchannel.js");
    const QString client = library.open(QIODevice::ReadOnly) ? QString::fromUtf8(library.readAll()) : QString();
    return QStringLiteral(
               "(function() {"
               "if (window.%1 || typeof qt === 'undefined' || !qt.webChannelTransport) return;"
               "%2\n"
               "var target = null, pending = [];"
               "function plain(value) {"
               "  var kind = typeof value;"
               "  return kind === 'string' || kind === 'boolean' || kind === 'number' ? value : null;"
               "}"
               "function send(name, args) { target.call(name, Array.prototype.map.call(args, plain)); }"
               "Object.defineProperty(window, '%1', { value: function(name, args) {"
               "  if (target) send(name, args); else pending.push([name, args]);"
               "} });"
               "new QWebChannel(qt.webChannelTransport, function(channel) {"
               "  target = channel.objects.%3;"
               "  pending.forEach(function(call) { send(call[0], call[1]); });"
               "  pending = [];"
               "});"
               "})();")
        .arg(kCallFunction, client, kBridgeObject);
}

Value valueOf(const QVariant& variant)
{
    switch (variant.typeId()) {
    case QMetaType::QString:
        return Value(variant.toString().toStdString());
    case QMetaType::Bool:
        return Value(variant.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return Value(variant.toLongLong());
    case QMetaType::Double: {
        // Scripts have one number type: a whole number in range is an integer.
        const double number = variant.toDouble();
        if (std::isfinite(number) && std::trunc(number) == number && std::abs(number) < 9007199254740992.0)
            return Value(static_cast<int64_t>(number));
        return Value(number);
    }
    default:
        return Value();
    }
}

QJsonValue jsonOf(const Value& value)
{
    if (value.isString())
        return QString::fromStdString(value.asString());
    if (value.isBoolean())
        return value.asBoolean();
    if (value.isInteger())
        return static_cast<qint64>(value.asInteger());
    return value.asReal();
}

// The object behind the channel: one per page.
class NativeBridge final : public QObject {
    Q_OBJECT

public:
    NativeBridge(const std::vector<Extension>& extensions, std::function<bool(NativeCall&)> complete, QObject* parent)
        : QObject(parent)
        , extensions_(extensions)
        , complete_(std::move(complete))
    {
    }

    Q_INVOKABLE void call(const QString& name, const QVariantList& arguments)
    {
        NativeFunctionHandler* handler = nullptr;
        const std::string functionName = name.toStdString();
        for (const Extension& extension : extensions_) {
            for (const std::string& declared : declaredNativeFunctions(extension.source)) {
                if (declared == functionName)
                    handler = extension.handler.get();
            }
        }
        if (!handler)
            return;
        NativeCall nativeCall { functionName, {}, {}, {} };
        for (const QVariant& argument : arguments)
            nativeCall.arguments.push_back(valueOf(argument));
        if (complete_(nativeCall))
            (void)handler->execute(nativeCall);
    }

private:
    const std::vector<Extension>& extensions_;
    std::function<bool(NativeCall&)> complete_;
};

}

std::vector<std::string> declaredNativeFunctions(const std::string& source)
{
    constexpr std::string_view kDeclaration = "native function ";
    std::vector<std::string> names;
    for (size_t at = source.find(kDeclaration); at != std::string::npos; at = source.find(kDeclaration, at + 1)) {
        size_t end = at + kDeclaration.size();
        while (end < source.size() && isIdentifierCharacter(source[end]))
            ++end;
        if (end > at + kDeclaration.size())
            names.push_back(source.substr(at + kDeclaration.size(), end - at - kDeclaration.size()));
    }
    return names;
}

std::string bridgedExtensionSource(const std::string& source)
{
    constexpr std::string_view kDeclaration = "native function ";
    std::string result;
    size_t from = 0;
    for (size_t at = source.find(kDeclaration); at != std::string::npos; at = source.find(kDeclaration, from)) {
        size_t end = at + kDeclaration.size();
        while (end < source.size() && isIdentifierCharacter(source[end]))
            ++end;
        const std::string name = source.substr(at + kDeclaration.size(), end - at - kDeclaration.size());
        // The declaration is "native function NAME();" with optional blanks.
        size_t close = end;
        while (close < source.size() && source[close] == ' ')
            ++close;
        if (name.empty() || source.compare(close, 2, "()") != 0) {
            result += source.substr(from, end - from);
            from = end;
            continue;
        }
        close += 2;
        while (close < source.size() && source[close] == ' ')
            ++close;
        if (close < source.size() && source[close] == ';')
            ++close;
        result += source.substr(from, at - from);
        result += "function " + name + "() { window." + kCallFunction + "('" + name + "', arguments); }";
        from = close;
    }
    result += source.substr(from);
    return result;
}

void installExtensionScripts(QWebEngineProfile& profile, const std::vector<Extension>& extensions)
{
    if (extensions.empty())
        return;
    QWebEngineScriptCollection& scripts = *profile.scripts();
    scripts.insert(documentScript("lorvane-bridge", bridgeSource()));
    for (const Extension& extension : extensions) {
        scripts.insert(documentScript(QString::fromStdString("lorvane-extension " + extension.name),
            QString::fromStdString(bridgedExtensionSource(extension.source))));
    }
}

void installNativeBridge(
    QWebEnginePage& page, const std::vector<Extension>& extensions, std::function<bool(NativeCall&)> complete)
{
    if (extensions.empty())
        return;
    auto* channel = new QWebChannel(&page);
    channel->registerObject(kBridgeObject, new NativeBridge(extensions, std::move(complete), channel));
    page.setWebChannel(channel, QWebEngineScript::MainWorld);
}

void setDocumentGlobals(QWebEnginePage& page, const ScriptGlobals& globals)
{
    QWebEngineScriptCollection& scripts = page.scripts();
    for (const QWebEngineScript& old : scripts.find(kGlobalsScript))
        scripts.remove(old);
    if (globals.values.empty() && globals.randomTexts.empty())
        return;
    QJsonObject values;
    for (const auto& [name, value] : globals.values)
        values.insert(QString::fromStdString(name), jsonOf(value));
    QJsonObject randomTexts;
    for (const auto& [name, text] : globals.randomTexts) {
        randomTexts.insert(QString::fromStdString(name),
            QJsonArray { QString::fromStdString(text.shape), QString::fromStdString(text.alphabet) });
    }
    // A draw below `limit` taken modulo the alphabet's length is uniform.
    const QString source = QStringLiteral(
        "(function(values, randomTexts) {"
        "var word = new Uint32Array(1);"
        "function draw(shape, alphabet) {"
        "  var limit = Math.floor(4294967296 / alphabet.length) * alphabet.length, text = '';"
        "  for (var i = 0; i < shape.length; ++i) {"
        "    if (shape[i] !== '#') { text += shape[i]; continue; }"
        "    do { crypto.getRandomValues(word); } while (word[0] >= limit);"
        "    text += alphabet[word[0] % alphabet.length];"
        "  }"
        "  return text;"
        "}"
        "for (var name in randomTexts)"
        "  values[name] = draw(randomTexts[name][0], randomTexts[name][1]);"
        "for (var name in values)"
        "  Object.defineProperty(window, name,"
        "    { value: values[name], writable: true, enumerable: true, configurable: true });"
        "})(%1, %2);")
                               .arg(QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact)),
                                   QString::fromUtf8(QJsonDocument(randomTexts).toJson(QJsonDocument::Compact)));
    scripts.insert(documentScript(kGlobalsScript, source));
}

}

#include "DesktopWebScripts.moc"
