#include "platform/desktop/QtMainLoop.h"

#include "platform/core/Assert.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <vector>

namespace lorvane {
namespace {

const QEvent::Type kTaskEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kQuitEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class TaskEvent final : public QEvent {
public:
    explicit TaskEvent(Task task) : QEvent(kTaskEventType), task_(std::move(task)) { }
    void run() { task_(); }

private:
    Task task_;
};

// One running runUntil(): its loop and its condition.
struct Frame {
    QEventLoop* loop;
    const std::function<bool()>* done;
    bool reached = false;
};

// Lives on the main thread and receives the posted tasks.
class QtMainLoopImpl final : public QObject, public MainLoop {
public:
    QtMainLoopImpl()
    {
        LORVANE_ASSERT(QCoreApplication::instance());
        LORVANE_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
        // A change made by a Qt event (a click, a reply) rather than by a task
        // is seen before the loop sleeps again.
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread());
        LORVANE_ASSERT(dispatcher);
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { testInnermost(); });
    }

    ~QtMainLoopImpl() override
    {
        // Tasks that never ran are dropped with their events.
        QCoreApplication::removePostedEvents(this);
    }

    void post(Task task) override { QCoreApplication::postEvent(this, new TaskEvent(std::move(task))); }

    bool runUntil(const std::function<bool()>& done, Duration timeout) override
    {
        if (done && done())
            return true;
        if (quitRequested_.load()) {
            clearQuitIfOutermost();
            return false;
        }
        QEventLoop loop;
        frames_.push_back(Frame { &loop, done ? &done : nullptr });
        QTimer deadline;
        if (timeout != kForever) {
            auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(std::max(timeout, Duration::zero()));
            deadline.setSingleShot(true);
            deadline.setTimerType(Qt::PreciseTimer);
            connect(&deadline, &QTimer::timeout, &loop, [&loop] { loop.exit(); });
            deadline.start(static_cast<int>(std::min<int64_t>(milliseconds.count(), INT32_MAX)));
        }
        loop.exec(QEventLoop::AllEvents);
        bool reached = frames_.back().reached;
        frames_.pop_back();
        // A quit request ends the enclosing loops too, each as it gets control back.
        if (quitRequested_.load() && !frames_.empty())
            frames_.back().loop->exit();
        clearQuitIfOutermost();
        return reached;
    }

    void quit() override
    {
        quitRequested_ = true;
        QCoreApplication::postEvent(this, new QEvent(kQuitEventType), Qt::HighEventPriority);
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == kTaskEventType) {
            static_cast<TaskEvent*>(event)->run();
            testInnermost();
            return true;
        }
        if (event->type() == kQuitEventType) {
            if (quitRequested_.load()) {
                for (const Frame& frame : frames_)
                    frame.loop->exit();
            }
            return true;
        }
        return QObject::event(event);
    }

private:
    void testInnermost()
    {
        if (frames_.empty())
            return;
        Frame& frame = frames_.back();
        if (frame.reached || !frame.done)
            return;
        if ((*frame.done)()) {
            frame.reached = true;
            frame.loop->exit();
        }
    }

    void clearQuitIfOutermost()
    {
        if (frames_.empty())
            quitRequested_ = false;
    }

    // Main thread only.
    std::vector<Frame> frames_;
    std::atomic<bool> quitRequested_ { false };
};

}

std::unique_ptr<MainLoop> makeQtMainLoop()
{
    return std::make_unique<QtMainLoopImpl>();
}

}
