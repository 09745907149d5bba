#include "platform/net/RequestBodyStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>

namespace lorvane {
namespace {

using Read = RequestBodyStream::ReadResult;

std::vector<uint8_t> bytes(size_t count, uint8_t first = 0)
{
    std::vector<uint8_t> out(count);
    std::iota(out.begin(), out.end(), first);
    return out;
}

// Reads everything there is now: the bytes and how the reading ended.
std::pair<std::vector<uint8_t>, Read> drain(RequestBodyStream& stream, size_t piece = 1000)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(piece);
    for (;;) {
        size_t count = 0;
        const Read result = stream.read(buffer.data(), buffer.size(), &count);
        if (result != Read::Bytes)
            return { out, result };
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    }
}

TEST(RequestBodyStreamTest, TheReaderGetsEveryByteInOrderAndHearsWhenMoreComes)
{
    RequestBodyStream stream(5000);
    EXPECT_EQ(stream.length(), 5000u);
    int woken = 0;
    stream.setReadableHandler([&] { ++woken; });
    EXPECT_EQ(drain(stream).second, Read::Later);
    const std::vector<uint8_t> first = bytes(3000);
    ASSERT_TRUE(stream.write(first.data(), first.size()));
    EXPECT_EQ(woken, 1) << "the reader waited: it is told";
    const std::vector<uint8_t> second = bytes(2000, 7);
    ASSERT_TRUE(stream.write(second.data(), second.size()));
    EXPECT_EQ(woken, 1) << "told once until it waits again";
    auto [read, end] = drain(stream, 700);
    EXPECT_EQ(end, Read::Later);
    std::vector<uint8_t> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(read, expected);
    stream.finish();
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(drain(stream).second, Read::End);
}

TEST(RequestBodyStreamTest, ABodyIsSentAgainOnlyWhileItsReadStartIsKept)
{
    struct Case {
        const char* name;
        size_t read;
        bool rewinds;
    };
    const Case cases[] = {
        { "nothing read", 0, true },
        { "a little read", 10, true },
        { "all it keeps read", RequestBodyStream::kReplayLimit, true },
        { "more read than it keeps", RequestBodyStream::kReplayLimit + 1, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestBodyStream stream(std::nullopt);
        const std::vector<uint8_t> body = bytes(RequestBodyStream::kReplayLimit + 100);
        std::thread writer([&] {
            EXPECT_TRUE(stream.write(body.data(), body.size()));
            stream.finish();
        });
        std::vector<uint8_t> buffer(c.read);
        size_t done = 0;
        while (done < c.read) {
            size_t count = 0;
            if (stream.read(buffer.data() + done, c.read - done, &count) == Read::Bytes)
                done += count;
            else
                std::this_thread::yield();
        }
        ASSERT_EQ(stream.rewind(), c.rewinds);
        if (c.rewinds) {
            std::vector<uint8_t> again;
            while (again.size() < body.size()) {
                auto [read, end] = drain(stream, 65536);
                again.insert(again.end(), read.begin(), read.end());
                if (end == Read::End)
                    break;
                std::this_thread::yield();
            }
            EXPECT_EQ(again, body);
        } else {
            stream.cancel();
        }
        writer.join();
        EXPECT_LE(stream.mostBytesHeld(), body.size() + RequestBodyStream::kReplayLimit);
    }
}

TEST(RequestBodyStreamTest, AFullBufferHoldsTheWriterUntilTheReaderReadsOrCancels)
{
    for (const bool cancels : { false, true }) {
        SCOPED_TRACE(cancels);
        RequestBodyStream stream(std::nullopt);
        const std::vector<uint8_t> piece = bytes(64 * 1024);
        std::atomic<size_t> written = 0;
        std::atomic<bool> refused = false;
        std::thread writer([&] {
            for (int i = 0; i < 64; ++i) {
                if (!stream.write(piece.data(), piece.size())) {
                    refused = true;
                    return;
                }
                written += piece.size();
            }
            stream.finish();
        });
        // The writer fills the buffer and waits.
        while (written < RequestBodyStream::kBufferSize)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_LE(written.load(), RequestBodyStream::kBufferSize + piece.size());
        if (cancels) {
            stream.cancel();
            writer.join();
            EXPECT_TRUE(refused);
            size_t count = 0;
            uint8_t byte;
            EXPECT_EQ(stream.read(&byte, 1, &count), Read::Failed);
            continue;
        }
        size_t total = 0;
        std::vector<uint8_t> buffer(16 * 1024);
        for (;;) {
            size_t count = 0;
            const Read result = stream.read(buffer.data(), buffer.size(), &count);
            if (result == Read::End)
                break;
            total += count;
        }
        writer.join();
        EXPECT_EQ(total, 64 * piece.size());
        // The buffer and the kept start, never the body.
        EXPECT_LE(stream.mostBytesHeld(), RequestBodyStream::kBufferSize + piece.size() + RequestBodyStream::kReplayLimit);
    }
}

TEST(RequestBodyStreamTest, AWriterThatBreaksOffFailsTheReader)
{
    RequestBodyStream stream(100);
    int woken = 0;
    stream.setReadableHandler([&] { ++woken; });
    size_t count = 0;
    uint8_t byte;
    EXPECT_EQ(stream.read(&byte, 1, &count), Read::Later);
    stream.fail();
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(stream.read(&byte, 1, &count), Read::Failed);
    EXPECT_FALSE(stream.write(&byte, 1));
}

}
}
