#include "platform/headless/HeadlessWindowSystem.h"

#include "platform/core/Assert.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Menu.h"
#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace lorvane {

namespace {

constexpr double kCharacterWidth = 0.5;
constexpr double kBoldCharacterWidth = 0.55;
constexpr double kLineHeight = 1.25;
constexpr double kMenuRowHeight = 22;
constexpr double kMenuHorizontalPadding = 20;
constexpr double kMenuVerticalPadding = 4;
constexpr double kMenuSeparatorHeight = 10;
constexpr double kMenuImageSpacing = 4;

std::string describeWindow(const Window& window)
{
    std::string text = "window of kind \"" + window.kind() + "\"";
    if (!window.title().empty())
        text += " titled \"" + window.title() + "\"";
    return text;
}

// The number of characters (code points) of UTF-8 text.
size_t characterCount(std::string_view text)
{
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}

HeadlessWindowSystem::HeadlessWindowSystem(Runtime& runtime, Displays& displays)
    : WindowSystem(displays)
    , runtime_(runtime)
    , failureHandler_([](const std::string& problem) {
        std::fprintf(stderr, "HeadlessWindowSystem: %s\n", problem.c_str());
        LORVANE_ASSERT(!"a modal run or menu was not answered");
    })
{
}

HeadlessWindowSystem::~HeadlessWindowSystem()
{
    // Every window borrows its window system (and the states kept here).
    LORVANE_ASSERT(windows().empty());
    *alive_ = false;
}

void HeadlessWindowSystem::setFailureHandler(FailureHandler handler)
{
    LORVANE_ASSERT(handler);
    failureHandler_ = std::move(handler);
}

HeadlessWindowSystem::WindowState* HeadlessWindowSystem::state(Window& window)
{
    WindowState& entry = states_[window.handle().id()];
    entry.window = &window;
    return &entry;
}

const HeadlessWindowSystem::WindowState* HeadlessWindowSystem::state(const Window& window) const
{
    auto found = states_.find(window.handle().id());
    return found == states_.end() ? nullptr : &found->second;
}

void HeadlessWindowSystem::assertMainThread() const { LORVANE_ASSERT(runtime_.isMainThread()); }

std::optional<std::string> HeadlessWindowSystem::inputRefusal(const Window& window) const
{
    if (window.isClosed())
        return "the " + describeWindow(window) + " is closed";
    if (!window.isVisible())
        return "the " + describeWindow(window) + " is not on the screen";
    const WindowState* entry = state(window);
    if (entry && entry->attachedSheet)
        return "a sheet is open on the " + describeWindow(window);
    if (modals_.empty() || window.traits().worksWhenModal)
        return std::nullopt;
    const Window* modal = modals_.back().window;
    if (&window == modal)
        return std::nullopt;
    std::optional<Window*> parent = sheetParent(window);
    if (parent && *parent == modal)
        return std::nullopt;
    return "the " + describeWindow(*modal) + " is modal";
}

bool HeadlessWindowSystem::acceptsInput(const Window& window) const { return !inputRefusal(window); }

std::vector<Window*> HeadlessWindowSystem::allWindows() const { return windows(); }

std::optional<Window*> HeadlessWindowSystem::sheetParent(const Window& window) const
{
    auto found = sheets_.find(window.handle().id());
    if (found == sheets_.end())
        return std::nullopt;
    return found->second.parent;
}

Menu* HeadlessWindowSystem::trackedMenu() const { return trackedMenus_.empty() ? nullptr : trackedMenus_.back().menu; }

void HeadlessWindowSystem::chooseMenuItem(size_t index)
{
    LORVANE_ASSERT(!trackedMenus_.empty());
    LORVANE_ASSERT(index < trackedMenus_.back().menu->numberOfItems());
    trackedMenus_.back().chosen = index;
    trackedMenus_.back().done = true;
}

void HeadlessWindowSystem::dismissMenu()
{
    LORVANE_ASSERT(!trackedMenus_.empty());
    trackedMenus_.back().done = true;
}

size_t HeadlessWindowSystem::modalRunDepth() const
{
    return static_cast<size_t>(std::count_if(
        modals_.begin(), modals_.end(), [](const Modal& modal) { return modal.kind == Modal::Kind::Run; }));
}

void HeadlessWindowSystem::userMovesWindow(Window& window, Rect frame)
{
    assertMainThread();
    const FrameChange change = setFrameByUser(window, frame);
    runtime_.mainQueue().async([alive = alive_, handle = window.handle(), this, change] {
        if (!*alive)
            return;
        if (Window* moved = this->window(handle))
            tellFrameChange(*moved, change);
    });
}

void HeadlessWindowSystem::userBeginsDrag(Window& window)
{
    assertMainThread();
    runtime_.mainQueue().async([alive = alive_, handle = window.handle(), this] {
        if (!*alive)
            return;
        if (Window* dragged = this->window(handle))
            tellWillMove(*dragged);
    });
}

void HeadlessWindowSystem::userMiniaturizes(Window& window)
{
    assertMainThread();
    if (window.isMiniaturizable()) {
        window.orderOut();
        return;
    }
    runtime_.mainQueue().async([alive = alive_, handle = window.handle(), this] {
        if (!*alive)
            return;
        if (Window* refused = this->window(handle))
            tellMiniaturizeRefused(*refused);
    });
}

void HeadlessWindowSystem::otherProgramTampers(Window& window, WindowTampering::Kind kind)
{
    assertMainThread();
    if (!window.isVisible())
        return;
    if (!keptWindowLevels_ || window.level() < *keptWindowLevels_) {
        if (kind == WindowTampering::Kind::Unmapped)
            orderWindowOut(window);
        return;
    }
    runtime_.mainQueue().async([alive = alive_, tampering = WindowTampering { kind, window.handle(), window.kind() }, this] {
        if (*alive && this->window(tampering.window))
            tellWindowTampered(tampering);
    });
}

FileDialogSelection HeadlessWindowSystem::answerFileDialog(const FileDialog& dialog)
{
    if (!fileDialogHandler_) {
        failureHandler_("nobody answered the file dialog \"" + dialog.title + "\"");
        return {};
    }
    const FileDialogHandler handler = fileDialogHandler_;
    FileDialogSelection answer = handler(dialog);
    if (answer.size() > 1 && !dialog.allowsMultipleSelection) {
        failureHandler_("the file dialog \"" + dialog.title + "\" chooses one file, not " + std::to_string(answer.size()));
        return {};
    }
    for (std::string& path : answer) {
        if (!dialog.allows(path)) {
            failureHandler_("the file dialog \"" + dialog.title + "\" cannot answer \"" + path + "\"");
            return {};
        }
        path = dialog.withAllowedSuffix(path);
    }
    return answer;
}

FileDialogResult HeadlessWindowSystem::runFileDialog(const FileDialog& dialog, Window*)
{
    assertMainThread();
    LORVANE_ASSERT(!dialog.allowsMultipleSelection);
    runtime_.enterModalMode();
    FileDialogSelection answer = answerFileDialog(dialog);
    runtime_.exitModalMode();
    return answer.empty() ? FileDialogResult() : FileDialogResult(std::move(answer.front()));
}

void HeadlessWindowSystem::beginFileDialog(const FileDialog& dialog, Window* parent, FileDialogCompletion completion)
{
    LORVANE_ASSERT(completion);
    LORVANE_ASSERT(!dialog.allowsMultipleSelection);
    beginOpenFilesDialog(dialog, parent, [completion = std::move(completion)](FileDialogSelection chosen) {
        completion(chosen.empty() ? FileDialogResult() : FileDialogResult(std::move(chosen.front())));
    });
}

void HeadlessWindowSystem::beginOpenFilesDialog(
    const FileDialog& dialog, Window* parent, FileDialogSelectionCompletion completion)
{
    assertMainThread();
    LORVANE_ASSERT(completion);
    runtime_.mainQueue().async([alive = alive_, this, dialog, parent = parent ? parent->handle() : WindowHandle(),
                                   completion = std::move(completion)] {
        if (!*alive)
            return;
        if (parent && !window(parent)) {
            completion({});
            return;
        }
        completion(answerFileDialog(dialog));
    });
}

std::vector<Window*> HeadlessWindowSystem::orderedWindows() const
{
    std::vector<const WindowState*> tops;
    for (const auto& [id, entry] : states_) {
        if (entry.window->isVisible() && !entry.sheetParent)
            tops.push_back(&entry);
    }
    std::stable_sort(tops.begin(), tops.end(), [](const WindowState* a, const WindowState* b) {
        if (a->window->level() != b->window->level())
            return a->window->level() > b->window->level();
        return a->orderStamp > b->orderStamp;
    });
    std::vector<Window*> ordered;
    std::function<void(const WindowState&)> add = [&](const WindowState& entry) {
        if (entry.attachedSheet) {
            auto sheet = states_.find(*entry.attachedSheet);
            if (sheet != states_.end() && sheet->second.window->isVisible())
                add(sheet->second);
        }
        ordered.push_back(entry.window);
    };
    for (const WindowState* entry : tops)
        add(*entry);
    return ordered;
}

void HeadlessWindowSystem::passKeyStatus()
{
    for (Window* window : orderedWindows()) {
        if (window->traits().canBecomeKey && acceptsInput(*window)) {
            setKeyWindow(window);
            return;
        }
    }
    setKeyWindow(nullptr);
}

void HeadlessWindowSystem::setKeyWindow(Window* window)
{
    if (keyWindow_ == window)
        return;
    keyWindow_ = window;
    const KeyChange change = keyWindowChanged(window);
    if (!window)
        return;
    keyWindowHistory_.push_back(window->handle());
    runtime_.mainQueue().async([alive = alive_, handle = window->handle(), this, change] {
        if (!*alive)
            return;
        if (Window* key = this->window(handle))
            tellKeyChange(*key, change);
    });
}

void HeadlessWindowSystem::orderWindowFront(Window& window)
{
    assertMainThread();
    setVisible(window, true);
    WindowState* entry = state(window);
    entry->orderStamp = nextOrderStamp_++;
    if (entry->sheetParent) {
        if (Window* parent = this->window(WindowHandle(*entry->sheetParent))) {
            setVisible(*parent, true);
            state(*parent)->orderStamp = nextOrderStamp_++;
        }
    }
}

void HeadlessWindowSystem::orderWindowOut(Window& window)
{
    assertMainThread();
    setVisible(window, false);
    if (keyWindow_ == &window)
        passKeyStatus();
}

void HeadlessWindowSystem::makeWindowKeyAndOrderFront(Window& window)
{
    orderWindowFront(window);
    if (window.traits().canBecomeKey && acceptsInput(window))
        setKeyWindow(&window);
}

void HeadlessWindowSystem::closeWindow(Window& window)
{
    assertMainThread();
    setClosed(window);
    if (keyWindow_ == &window)
        passKeyStatus();
}

void HeadlessWindowSystem::windowWillBeDestroyed(Window& window)
{
    const uint64_t id = window.handle().id();
    // A window that runs modally (or holds a modal session) must outlive its run.
    LORVANE_ASSERT(
        std::none_of(modals_.begin(), modals_.end(), [&](const Modal& modal) { return modal.window == &window; }));
    auto sheet = sheets_.find(id);
    if (sheet != sheets_.end()) {
        if (sheet->second.parent)
            state(*sheet->second.parent)->attachedSheet.reset();
        sheets_.erase(sheet);
    }
    for (auto& [parentId, waiting] : waitingSheets_)
        std::erase_if(waiting, [&](const Sheet& entry) { return entry.window == &window; });
    waitingSheets_.erase(id);
    auto entry = states_.find(id);
    if (entry != states_.end()) {
        if (entry->second.attachedSheet) {
            auto attached = sheets_.find(*entry->second.attachedSheet);
            if (attached != sheets_.end())
                attached->second.parent = nullptr;
            auto attachedState = states_.find(*entry->second.attachedSheet);
            if (attachedState != states_.end())
                attachedState->second.sheetParent.reset();
        }
        states_.erase(entry);
    }
    if (keyWindow_ == &window)
        passKeyStatus();
}

HeadlessWindowSystem::Modal* HeadlessWindowSystem::findModal(uint64_t id)
{
    auto found = std::find_if(modals_.begin(), modals_.end(), [id](const Modal& modal) { return modal.id == id; });
    return found == modals_.end() ? nullptr : &*found;
}

ModalResponse HeadlessWindowSystem::runModal(Window& window)
{
    assertMainThread();
    LORVANE_ASSERT(!window.isClosed());
    const uint64_t id = nextModalId_++;
    modals_.push_back({ Modal::Kind::Run, id, &window, false, kModalResponseAbort });
    makeWindowKeyAndOrderFront(window);
    runtime_.enterModalMode();
    if (ModalHandler handler = modalHandler_)
        handler(window);
    if (!findModal(id)->stopped)
        (void)runtime_.runMainLoopUntil([this, id] { return findModal(id)->stopped; }, modalPatience_);
    Modal* modal = findModal(id);
    if (!modal->stopped) {
        failureHandler_("nobody answered the modal run of the " + describeWindow(window));
        modal = findModal(id);
        modal->stopped = true;
        modal->response = kModalResponseAbort;
    }
    const ModalResponse response = modal->response;
    modals_.erase(modals_.begin() + (modal - modals_.data()));
    runtime_.exitModalMode();
    return response;
}

void HeadlessWindowSystem::stopModal(ModalResponse response)
{
    assertMainThread();
    for (auto modal = modals_.rbegin(); modal != modals_.rend(); ++modal) {
        if (modal->kind == Modal::Kind::Run && !modal->stopped) {
            modal->stopped = true;
            modal->response = response;
            return;
        }
    }
}

Window* HeadlessWindowSystem::modalWindow() const { return modals_.empty() ? nullptr : modals_.back().window; }

WindowSystem::ModalSessionId HeadlessWindowSystem::beginModalSession(Window& window)
{
    assertMainThread();
    LORVANE_ASSERT(!window.isClosed());
    const uint64_t id = nextModalId_++;
    modals_.push_back({ Modal::Kind::Session, id, &window, false, kModalResponseAbort });
    makeWindowKeyAndOrderFront(window);
    return id;
}

void HeadlessWindowSystem::endModalSession(ModalSessionId session)
{
    assertMainThread();
    Modal* modal = findModal(session);
    LORVANE_ASSERT(modal && modal->kind == Modal::Kind::Session);
    modals_.erase(modals_.begin() + (modal - modals_.data()));
}

void HeadlessWindowSystem::beginSheet(Window& sheet, Window* parent, SheetCompletion completion)
{
    assertMainThread();
    LORVANE_ASSERT(!sheet.isClosed() && !sheets_.count(sheet.handle().id()));
    Sheet entry { &sheet, parent, std::move(completion) };
    if (parent && state(*parent)->attachedSheet) {
        waitingSheets_[parent->handle().id()].push_back(std::move(entry));
        return;
    }
    attachSheet(std::move(entry));
}

bool HeadlessWindowSystem::hasSheet(const Window& parent) const
{
    const WindowState* found = state(parent);
    return found && found->attachedSheet.has_value();
}

void HeadlessWindowSystem::attachSheet(Sheet entry)
{
    Window& sheet = *entry.window;
    Window* parent = entry.parent;
    if (parent) {
        state(sheet)->sheetParent = parent->handle().id();
        state(*parent)->attachedSheet = sheet.handle().id();
        const Rect content = parent->contentRect();
        const Size size = sheet.frame().size;
        sheet.setFrame(Rect(content.midX() - size.width / 2, content.maxY() - size.height, size.width, size.height));
    }
    sheets_.emplace(sheet.handle().id(), std::move(entry));
    makeWindowKeyAndOrderFront(sheet);
    if (SheetHandler handler = sheetHandler_)
        handler(sheet, parent);
}

void HeadlessWindowSystem::endSheet(Window& sheet, ModalResponse response)
{
    assertMainThread();
    auto found = sheets_.find(sheet.handle().id());
    if (found == sheets_.end()) {
        // A sheet still waiting for its turn ends without being shown.
        for (auto waiting = waitingSheets_.begin(); waiting != waitingSheets_.end(); ++waiting) {
            auto queued = std::find_if(waiting->second.begin(), waiting->second.end(),
                [&](const Sheet& entry) { return entry.window == &sheet; });
            if (queued == waiting->second.end())
                continue;
            SheetCompletion completion = std::move(queued->completion);
            waiting->second.erase(queued);
            if (waiting->second.empty())
                waitingSheets_.erase(waiting);
            orderWindowOut(sheet);
            if (completion)
                completion(response);
            return;
        }
        return;
    }
    Sheet entry = std::move(found->second);
    sheets_.erase(found);
    std::optional<uint64_t> parentId;
    if (entry.parent) {
        parentId = entry.parent->handle().id();
        state(*entry.parent)->attachedSheet.reset();
        state(sheet)->sheetParent.reset();
    }
    orderWindowOut(sheet);
    if (entry.completion)
        entry.completion(response);
    if (!parentId || !window(WindowHandle(*parentId)))
        return;
    auto waiting = waitingSheets_.find(*parentId);
    if (waiting == waitingSheets_.end())
        return;
    Sheet next = std::move(waiting->second.front());
    waiting->second.pop_front();
    if (waiting->second.empty())
        waitingSheets_.erase(waiting);
    attachSheet(std::move(next));
}

void HeadlessWindowSystem::popUpMenu(Menu& menu, const View& anchor)
{
    assertMainThread();
    LORVANE_ASSERT(anchor.window());
    trackedMenus_.push_back({ &menu, std::nullopt, false });
    const size_t depth = trackedMenus_.size();
    runtime_.enterModalMode();
    if (MenuHandler handler = menuHandler_)
        handler(menu);
    auto done = [this, depth] { return trackedMenus_[depth - 1].done; };
    if (!done())
        (void)runtime_.runMainLoopUntil(done, modalPatience_);
    if (!done())
        failureHandler_("nobody chose from or dismissed the menu \"" + menu.title() + "\"");
    LORVANE_ASSERT(trackedMenus_.size() == depth);
    const std::optional<size_t> chosen = trackedMenus_.back().chosen;
    trackedMenus_.pop_back();
    runtime_.exitModalMode();
    if (std::function<void()> didClose = menu.didClose())
        didClose();
    if (chosen && *chosen < menu.numberOfItems() && menu.items()[*chosen].enabled) {
        if (std::function<void()> action = menu.items()[*chosen].action)
            action();
    }
}

Size HeadlessWindowSystem::menuSize(const Menu& menu) const
{
    double widest = 0;
    double height = 2 * kMenuVerticalPadding;
    for (size_t i = menu.firstShownItem(); i < menu.numberOfItems(); ++i) {
        const Menu::Item& item = menu.items()[i];
        if (item.separator) {
            height += kMenuSeparatorHeight;
            continue;
        }
        double width = textSize(AttributedString(item.title), 0).width;
        if (item.image)
            width += item.image->size.width + kMenuImageSpacing;
        widest = std::max(widest, width);
        height += kMenuRowHeight;
    }
    return { widest + 2 * kMenuHorizontalPadding, height };
}

Size HeadlessWindowSystem::textSize(const AttributedString& text, double maxWidth) const
{
    struct Line {
        double width = 0;
        double height = 0;
    };
    std::vector<Line> lines(1);
    for (const TextRun& run : text.runs()) {
        const double perCharacter
            = run.font.pointSize * (run.font.weight == FontWeight::Bold ? kBoldCharacterWidth : kCharacterWidth);
        const double lineHeight = run.font.pointSize * kLineHeight + run.lineSpacing;
        size_t start = 0;
        for (;;) {
            const size_t end = run.text.find('\n', start);
            const std::string_view piece = std::string_view(run.text).substr(start, end - start);
            lines.back().width += perCharacter * static_cast<double>(characterCount(piece));
            lines.back().height = std::max(lines.back().height, lineHeight);
            if (end == std::string::npos)
                break;
            lines.push_back({ 0, lineHeight });
            start = end + 1;
        }
    }
    Size size;
    for (const Line& line : lines) {
        const double rows = maxWidth > 0 ? std::max(1.0, std::ceil(line.width / maxWidth)) : 1;
        size.width = std::max(size.width, maxWidth > 0 ? std::min(line.width, maxWidth) : line.width);
        size.height += rows * line.height;
    }
    return { std::ceil(size.width), std::ceil(size.height) };
}

}
