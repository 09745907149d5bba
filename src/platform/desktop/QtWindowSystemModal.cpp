#include "platform/desktop/QtWindowSystemImpl.h"

#include "platform/core/Assert.h"
#include "platform/desktop/QtFileDialog.h"
#include "platform/desktop/QtGeometry.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Menu.h"
#include "platform/ui/View.h"

#include <QAction>
#include <QMenu>
#include <QWindow>

#include <algorithm>

namespace lorvane {

// While a modal run or session is in force, only its window, the sheets
// on it and windows that work when modal take the keyboard.
bool QtWindowSystem::Impl::acceptsInput(const Window& window) const
{
    if (modals.empty() || window.traits().worksWhenModal)
        return true;
    const Window* modal = modals.back().window;
    if (&window == modal)
        return true;
    auto sheet = sheets.find(window.handle().id());
    return sheet != sheets.end() && sheet->second.parent == modal;
}

QtWindowSystem::Impl::Modal* QtWindowSystem::Impl::findModal(uint64_t id)
{
    auto found = std::find_if(modals.begin(), modals.end(), [id](const Modal& modal) { return modal.id == id; });
    return found == modals.end() ? nullptr : &*found;
}

void QtWindowSystem::Impl::attachSheet(Sheet sheetEntry)
{
    Window& sheet = *sheetEntry.window;
    Window* parent = sheetEntry.parent;
    if (parent) {
        entry(sheet).sheetParent = parent->handle().id();
        entry(*parent).attachedSheet = sheet.handle().id();
        const Rect content = parent->contentRect();
        const Size size = sheet.frame().size;
        sheet.setFrame(Rect(content.midX() - size.width / 2, content.maxY() - size.height, size.width, size.height));
        WindowWidget& widget = *entry(sheet).widget;
        widget.winId();
        entry(*parent).widget->winId();
        widget.windowHandle()->setTransientParent(entry(*parent).widget->windowHandle());
    }
    sheets.emplace(sheet.handle().id(), std::move(sheetEntry));
    owner.makeWindowKeyAndOrderFront(sheet);
}

ModalResponse QtWindowSystem::runModal(Window& window)
{
    LORVANE_ASSERT(!window.isClosed());
    const uint64_t id = impl_->nextModalId++;
    impl_->modals.push_back({ Impl::Modal::Kind::Run, id, &window });
    makeWindowKeyAndOrderFront(window);
    impl_->runtime.enterModalMode();
    (void)impl_->runtime.runMainLoopUntil([this, id] { return impl_->findModal(id)->stopped; }, kForever);
    Impl::Modal* modal = impl_->findModal(id);
    const ModalResponse response = modal->response;
    impl_->modals.erase(impl_->modals.begin() + (modal - impl_->modals.data()));
    impl_->runtime.exitModalMode();
    return response;
}

void QtWindowSystem::stopModal(ModalResponse response)
{
    for (auto modal = impl_->modals.rbegin(); modal != impl_->modals.rend(); ++modal) {
        if (modal->kind == Impl::Modal::Kind::Run && !modal->stopped) {
            modal->stopped = true;
            modal->response = response;
            return;
        }
    }
}

Window* QtWindowSystem::modalWindow() const
{
    return impl_->modals.empty() ? nullptr : impl_->modals.back().window;
}

WindowSystem::ModalSessionId QtWindowSystem::beginModalSession(Window& window)
{
    LORVANE_ASSERT(!window.isClosed());
    const uint64_t id = impl_->nextModalId++;
    impl_->modals.push_back({ Impl::Modal::Kind::Session, id, &window });
    makeWindowKeyAndOrderFront(window);
    return id;
}

void QtWindowSystem::endModalSession(ModalSessionId session)
{
    Impl::Modal* modal = impl_->findModal(session);
    LORVANE_ASSERT(modal && modal->kind == Impl::Modal::Kind::Session);
    impl_->modals.erase(impl_->modals.begin() + (modal - impl_->modals.data()));
}

void QtWindowSystem::beginSheet(Window& sheet, Window* parent, SheetCompletion completion)
{
    LORVANE_ASSERT(!sheet.isClosed() && !impl_->sheets.count(sheet.handle().id()));
    Impl::Sheet entry { &sheet, parent, std::move(completion), impl_->nextModalId++ };
    if (parent && impl_->entry(*parent).attachedSheet) {
        impl_->waitingSheets[parent->handle().id()].push_back(std::move(entry));
        return;
    }
    impl_->attachSheet(std::move(entry));
}

bool QtWindowSystem::hasSheet(const Window& parent) const
{
    auto found = impl_->entries.find(parent.handle().id());
    return found != impl_->entries.end() && found->second.attachedSheet.has_value();
}

void QtWindowSystem::endSheet(Window& sheet, ModalResponse response)
{
    auto found = impl_->sheets.find(sheet.handle().id());
    if (found == impl_->sheets.end()) {
        // A sheet still waiting for its turn ends without being shown.
        for (auto waiting = impl_->waitingSheets.begin(); waiting != impl_->waitingSheets.end(); ++waiting) {
            auto queued = std::find_if(waiting->second.begin(), waiting->second.end(),
                [&](const Impl::Sheet& entry) { return entry.window == &sheet; });
            if (queued == waiting->second.end())
                continue;
            SheetCompletion completion = std::move(queued->completion);
            waiting->second.erase(queued);
            if (waiting->second.empty())
                impl_->waitingSheets.erase(waiting);
            orderWindowOut(sheet);
            if (completion)
                completion(response);
            return;
        }
        return;
    }
    Impl::Sheet entry = std::move(found->second);
    impl_->sheets.erase(found);
    std::optional<uint64_t> parentId;
    if (entry.parent) {
        parentId = entry.parent->handle().id();
        impl_->entry(*entry.parent).attachedSheet.reset();
        impl_->entry(sheet).sheetParent.reset();
    }
    orderWindowOut(sheet);
    if (entry.completion)
        entry.completion(response);
    if (!parentId || !window(WindowHandle(*parentId)))
        return;
    auto waiting = impl_->waitingSheets.find(*parentId);
    if (waiting == impl_->waitingSheets.end())
        return;
    Impl::Sheet next = std::move(waiting->second.front());
    waiting->second.pop_front();
    if (waiting->second.empty())
        impl_->waitingSheets.erase(waiting);
    impl_->attachSheet(std::move(next));
}

void QtWindowSystem::popUpMenu(Menu& menu, const View& anchor)
{
    Window* anchorWindow = anchor.window();
    LORVANE_ASSERT(anchorWindow);
    QMenu popup;
    popup.setTitle(QtViewWidgets::toQString(menu.title()));
    // The chosen item's action as the menu showed it: the menu may change
    // while it is open.
    std::function<void()> chosen;
    for (size_t index = menu.firstShownItem(); index < menu.items().size(); ++index) {
        const Menu::Item& item = menu.items()[index];
        if (item.separator) {
            popup.addSeparator();
            continue;
        }
        QAction* action = popup.addAction(QtViewWidgets::toQString(item.title));
        action->setEnabled(item.enabled);
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(true);
            // The style shows the check of an item with an image only faintly around the image.
            if (item.image) {
                QFont font = action->font();
                font.setBold(true);
                action->setFont(font);
            }
        }
        if (item.image)
            action->setIcon(QIcon(impl_->views.pixmapFor(*item.image, popup.devicePixelRatioF())));
        QObject::connect(action, &QAction::triggered, [&chosen, run = item.action] { chosen = run; });
    }
    Rect anchorRect = anchorWindow->convertToScreen(anchor.convertToWindow(anchor.bounds()));
    QRect qtAnchor = qtgeometry::toQt(anchorRect);
    impl_->runtime.enterModalMode();
    popup.exec(qtAnchor.bottomLeft());
    impl_->runtime.exitModalMode();
    if (std::function<void()> didClose = menu.didClose())
        didClose();
    if (chosen)
        chosen();
}

Size QtWindowSystem::menuSize(const Menu& menu) const
{
    QMenu probe;
    for (size_t index = menu.firstShownItem(); index < menu.items().size(); ++index) {
        const Menu::Item& item = menu.items()[index];
        if (item.separator) {
            probe.addSeparator();
            continue;
        }
        QAction* action = probe.addAction(QtViewWidgets::toQString(item.title));
        if (item.image)
            action->setIcon(QIcon(QPixmap(static_cast<int>(item.image->size.width), static_cast<int>(item.image->size.height))));
        action->setCheckable(item.checked);
    }
    QSize size = probe.sizeHint();
    return Size { static_cast<double>(size.width()), static_cast<double>(size.height()) };
}

FileDialogResult QtWindowSystem::runFileDialog(const FileDialog& dialog, Window* parent)
{
    auto answer = std::make_shared<std::optional<FileDialogResult>>();
    beginFileDialog(dialog, parent, [answer](FileDialogResult result) { *answer = std::move(result); });
    impl_->runtime.enterModalMode();
    (void)impl_->runtime.runMainLoopUntil([answer] { return answer->has_value(); }, kForever);
    impl_->runtime.exitModalMode();
    return std::move(**answer);
}

void QtWindowSystem::beginFileDialog(const FileDialog& dialog, Window* parent, FileDialogCompletion completion)
{
    LORVANE_ASSERT(completion);
    FileDialog single = dialog;
    single.allowsMultipleSelection = false;
    beginOpenFilesDialog(single, parent, [completion = std::move(completion)](FileDialogSelection chosen) {
        completion(chosen.empty() ? FileDialogResult() : FileDialogResult(std::move(chosen.front())));
    });
}

void QtWindowSystem::beginOpenFilesDialog(
    const FileDialog& dialog, Window* parent, FileDialogSelectionCompletion completion)
{
    LORVANE_ASSERT(completion);
    LORVANE_ASSERT(dialog.kind == FileDialogKind::Open || !dialog.allowsMultipleSelection);
    QWidget* parentWidget = parent ? impl_->entry(*parent).widget.get() : nullptr;
    const uint64_t parentId = parent ? parent->handle().id() : 0;
    auto done = [impl = impl_.get(), alive = std::weak_ptr<bool>(impl_->alive), completion = std::move(completion)](
                    FileDialogSelection answer) mutable {
        if (alive.expired())
            return;
        std::erase_if(impl->fileDialogs, [](const Impl::OpenFileDialog& open) { return !open.dialog || !open.dialog->isVisible(); });
        // Told on the main queue's next turn, never inside Qt's own event handling.
        impl->runtime.mainQueue().async([alive, completion = std::move(completion), answer = std::move(answer)] {
            if (!alive.expired())
                completion(answer);
        });
    };
    QDialog* shown = showFileDialog(dialog, parentWidget, std::move(done));
    impl_->fileDialogs.push_back({ parentId, shown });
}

}
