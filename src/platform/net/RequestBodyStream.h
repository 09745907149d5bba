#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace lorvane {

// A request's body passed on while it arrives: one writer (the code that
// receives the body) hands its bytes to one reader (the code that sends the
// request on) through a buffer of bounded size, so that a body of any length
// passes without ever being held whole. The writer waits while the buffer is
// full; the reader never waits: it hears when bytes come after it found
// none. The first bytes read are kept (up to kReplayLimit), so that a request
// whose server answered before more was read can be sent again (rewind()).
//
// Threads: write, finish and fail on the writer's thread; read, rewind and
// setReadableHandler on the reader's; cancel from any. The readable handler
// runs on the writer's thread, never under the stream's lock.
class RequestBodyStream {
public:
    // The bytes the buffer holds before the writer waits.
    static constexpr size_t kBufferSize = 256 * 1024;
    // The bytes kept from the start of the body for sending it again.
    static constexpr size_t kReplayLimit = 1024 * 1024;

    // `length`: the body's length when the request tells it (Content-Length);
    // none for a body whose end its framing tells (chunks).
    explicit RequestBodyStream(std::optional<uint64_t> length);
    RequestBodyStream(const RequestBodyStream&) = delete;
    RequestBodyStream& operator=(const RequestBodyStream&) = delete;

    std::optional<uint64_t> length() const { return length_; }

    // Writer. Waits while the buffer is full; false once the reader cancelled
    // (nothing more is wanted), and then the bytes are dropped.
    [[nodiscard]] bool write(const uint8_t* bytes, size_t count);
    // Every byte of the body was written.
    void finish();
    // The body cannot be completed: its sender broke off.
    void fail();

    // Reader.
    enum class ReadResult { Bytes, Later, End, Failed };
    // Up to `capacity` bytes into `buffer`: Bytes (`*count` of them, at least
    // one), End after the last, Failed when the writer failed or the reader
    // cancelled, Later when nothing is there yet: the readable handler is
    // called once bytes, the end or a failure come.
    ReadResult read(uint8_t* buffer, size_t capacity, size_t* count);
    void setReadableHandler(std::function<void()> handler);
    // Back to the first byte of the body, to send it again: false when more
    // was read than is kept.
    [[nodiscard]] bool rewind();
    // The reader stops: the writer's waiting and later writes answer false.
    void cancel();

    // The most bytes the stream held at once (buffer and kept start).
    size_t mostBytesHeld() const;

private:
    enum class State { Open, Finished, Failed, Cancelled };

    size_t unreadLocked() const { return pending_.size() - readOffset_; }
    // The writer is done: finished or failed.
    void endWriting(State state);
    // Takes the readable handler when the reader waits for news.
    std::function<void()> takeWakeLocked();

    const std::optional<uint64_t> length_;
    mutable std::mutex lock_;
    std::condition_variable room_;
    // Written bytes; those before readOffset_ were read.
    std::vector<uint8_t> pending_;
    size_t readOffset_ = 0;
    // The bytes read so far, while they fit kReplayLimit.
    std::vector<uint8_t> kept_;
    bool replayable_ = true;
    State state_ = State::Open;
    bool readerWaits_ = false;
    std::function<void()> readable_;
    size_t mostHeld_ = 0;
};

}
