#include "platform/net/RequestBodyStream.h"

#include <algorithm>
#include <cstring>

namespace lorvane {

RequestBodyStream::RequestBodyStream(std::optional<uint64_t> length)
    : length_(length)
{
}

std::function<void()> RequestBodyStream::takeWakeLocked()
{
    if (!readerWaits_)
        return nullptr;
    readerWaits_ = false;
    return readable_;
}

bool RequestBodyStream::write(const uint8_t* bytes, size_t count)
{
    std::function<void()> wake;
    {
        std::unique_lock guard(lock_);
        room_.wait(guard, [this] { return state_ != State::Open || unreadLocked() < kBufferSize; });
        if (state_ != State::Open)
            return false;
        // Read bytes leave the buffer first: it holds the unread ones alone.
        if (readOffset_ > 0) {
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(readOffset_));
            readOffset_ = 0;
        }
        pending_.insert(pending_.end(), bytes, bytes + count);
        mostHeld_ = std::max(mostHeld_, pending_.size() + kept_.size());
        wake = takeWakeLocked();
    }
    if (wake)
        wake();
    return true;
}

void RequestBodyStream::finish()
{
    endWriting(State::Finished);
}

void RequestBodyStream::fail()
{
    endWriting(State::Failed);
}

void RequestBodyStream::endWriting(State state)
{
    std::function<void()> wake;
    {
        std::lock_guard guard(lock_);
        if (state_ != State::Open)
            return;
        state_ = state;
        wake = takeWakeLocked();
    }
    room_.notify_all();
    if (wake)
        wake();
}

RequestBodyStream::ReadResult RequestBodyStream::read(uint8_t* buffer, size_t capacity, size_t* count)
{
    *count = 0;
    bool wasFull;
    {
        std::lock_guard guard(lock_);
        if (state_ == State::Failed || state_ == State::Cancelled)
            return ReadResult::Failed;
        const size_t unread = unreadLocked();
        if (unread == 0) {
            if (state_ == State::Finished)
                return ReadResult::End;
            readerWaits_ = true;
            return ReadResult::Later;
        }
        wasFull = unread >= kBufferSize;
        const size_t taken = std::min(capacity, unread);
        std::memcpy(buffer, pending_.data() + readOffset_, taken);
        if (replayable_) {
            if (kept_.size() + taken <= kReplayLimit) {
                kept_.insert(kept_.end(), buffer, buffer + taken);
            } else {
                replayable_ = false;
                std::vector<uint8_t>().swap(kept_);
            }
        }
        readOffset_ += taken;
        if (readOffset_ == pending_.size()) {
            pending_.clear();
            readOffset_ = 0;
        }
        *count = taken;
    }
    if (wasFull)
        room_.notify_all();
    return ReadResult::Bytes;
}

void RequestBodyStream::setReadableHandler(std::function<void()> handler)
{
    std::lock_guard guard(lock_);
    readable_ = std::move(handler);
}

bool RequestBodyStream::rewind()
{
    std::lock_guard guard(lock_);
    if (!replayable_)
        return false;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(readOffset_));
    readOffset_ = 0;
    pending_.insert(pending_.begin(), kept_.begin(), kept_.end());
    kept_.clear();
    return true;
}

void RequestBodyStream::cancel()
{
    {
        std::lock_guard guard(lock_);
        if (state_ == State::Open || state_ == State::Finished)
            state_ = State::Cancelled;
        std::vector<uint8_t>().swap(pending_);
        std::vector<uint8_t>().swap(kept_);
        readOffset_ = 0;
        replayable_ = false;
        readerWaits_ = false;
        readable_ = nullptr;
    }
    room_.notify_all();
}

size_t RequestBodyStream::mostBytesHeld() const
{
    std::lock_guard guard(lock_);
    return mostHeld_;
}

}
