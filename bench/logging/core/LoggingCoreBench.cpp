// Asynchronous log throughput of the logging core beside spdlog's asynchronous
// logger: the same lines, from 1 and 4 producer threads, to a sink that drops
// them and to a file. One iteration logs kMessagesPerIteration messages and
// waits until every one has reached the sink (and the file was flushed).
//
// The file side is the product's own DDFileLogger against spdlog's file sink
// with the same line pattern, so that both write the same bytes: once
// buffered (spdlog's default) and once flushed after every line (one write per
// line, as ours).
//
// The two differ by design: our core holds at most 1000 outstanding messages
// and hands each message (or run of messages) from the logging queue to the
// logger's own queue; spdlog's default queue holds 8192 and its one worker
// thread writes directly.

#include "RecordingReporter.h"
#include "logging/DDFileLogger.h"
#include "logging/DDLogFileManagerDefault.h"
#include "logging/core/DDAbstractLogger.h"
#include "logging/core/DDLog.h"
#include "logging/core/DDLogMessage.h"
#include "logging/core/Log.h"
#include "logging/core/LoggingInternal.h"

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/fmt/fmt.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lorvane;

constexpr int kMessagesPerIteration = 20000;
constexpr int kIterations = 10;
const char* const kUser = "candidate-0042";
// The file logger's line: "yyyy/MM/dd HH:mm:ss:SSS  <text>".
const char* const kPattern = "%Y/%m/%d %H:%M:%S:%e  %v";

// Runs `body(thread, count)` on `producers` threads, splitting the messages.
template <typename Body>
void produce(int producers, Body body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < producers; ++t)
        threads.emplace_back([t, producers, &body] { body(t, kMessagesPerIteration / producers); });
    for (auto& thread : threads)
        thread.join();
}

std::filesystem::path benchFolder()
{
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "lorvane-bench-XXXXXX").string();
        return std::filesystem::path(mkdtemp(pattern.data()));
    }();
    return folder;
}

class NullLogger final : public DDAbstractLogger {
public:
    NullLogger()
        : DDAbstractLogger("bench.null")
    {
    }
};

// The product's file logger on a folder of its own, rolling off, so that
// every message is one line "<stamp>  <text>\n" written with one write.
std::shared_ptr<DDFileLogger> productFileLogger(const std::filesystem::path& folder)
{
    auto logger = std::make_shared<DDFileLogger>(std::make_shared<DDLogFileManagerDefault>(folder.string()));
    logger->setMaximumFileSize(0);
    logger->setRollingFrequency(0);
    return logger;
}

void lorvaneAsync(benchmark::State& state, std::shared_ptr<DDLogger> logger)
{
    int producers = static_cast<int>(state.range(0));
    MyGlobals::sharedMyGlobals().setLogLevel(MyGlobals::kInitialLogLevel);
    DDLog::addLogger(logger);
    for (auto _ : state) {
        produce(producers, [](int thread, int count) {
            for (int i = 0; i < count; ++i)
                DDLogInfo("request %d handled for user %s in %d ms", i, kUser, thread);
        });
        DDLog::flushLog();
    }
    DDLog::removeLogger(logger);
    DDLog::flushLog();
    state.SetItemsProcessed(state.iterations() * kMessagesPerIteration);
}

// Counts what reaches the wrapped sink, so the bench can tell when the
// asynchronous worker has written everything. spdlog's one worker thread is
// the only writer, so the wrapper takes no lock of its own: the wrapped sink's
// mutex is the only one, as in a plain asynchronous logger.
class CountingSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    explicit CountingSink(spdlog::sink_ptr inner)
        : inner_(std::move(inner))
    {
    }
    void waitFor(size_t total)
    {
        while (count_.load(std::memory_order_acquire) < total)
            std::this_thread::yield();
        flush();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        inner_->log(message);
        count_.fetch_add(1, std::memory_order_release);
    }
    void flush_() override { inner_->flush(); }

private:
    spdlog::sink_ptr inner_;
    std::atomic<size_t> count_ { 0 };
};

// Flushes the wrapped sink after every line: one write per line, as ours.
class FlushingSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    explicit FlushingSink(spdlog::sink_ptr inner)
        : inner_(std::move(inner))
    {
    }
    void set_pattern_(const std::string& pattern) override { inner_->set_pattern(pattern); }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        inner_->log(message);
        inner_->flush();
    }
    void flush_() override { inner_->flush(); }

private:
    spdlog::sink_ptr inner_;
};

void spdlogAsync(benchmark::State& state, spdlog::sink_ptr sink)
{
    sink->set_pattern(kPattern);
    int producers = static_cast<int>(state.range(0));
    auto counting = std::make_shared<CountingSink>(std::move(sink));
    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto logger = std::make_shared<spdlog::async_logger>("bench", counting, pool, spdlog::async_overflow_policy::block);
    logger->set_pattern(kPattern);
    size_t total = 0;
    for (auto _ : state) {
        produce(producers, [&](int thread, int count) {
            for (int i = 0; i < count; ++i)
                logger->info("request {} handled for user {} in {} ms", i, kUser, thread);
        });
        total += kMessagesPerIteration;
        counting->waitFor(total);
    }
    state.SetItemsProcessed(state.iterations() * kMessagesPerIteration);
}

// The text of one message alone, as each side's producer makes it before it
// queues anything: printf rules into a std::string (DDLog) against fmt into
// a memory buffer (spdlog). Shows how much of a producer's time is the
// formatting both sides must do.
std::string lorvaneText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string lorvaneText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = logging_internal::formatText(format, args);
    va_end(args);
    return text;
}

void formatLorvane(benchmark::State& state)
{
    for (auto _ : state) {
        for (int i = 0; i < kMessagesPerIteration; ++i) {
            std::string text = lorvaneText("request %d handled for user %s in %d ms", i, kUser, 1);
            benchmark::DoNotOptimize(text);
        }
    }
}

void formatSpdlog(benchmark::State& state)
{
    for (auto _ : state) {
        for (int i = 0; i < kMessagesPerIteration; ++i) {
            fmt::memory_buffer text;
            fmt::format_to(std::back_inserter(text), "request {} handled for user {} in {} ms", i, kUser, 1);
            benchmark::DoNotOptimize(text);
        }
    }
}

}

int main(int argc, char** argv)
{
    auto folder = benchFolder();
    auto configure = [](benchmark::internal::Benchmark* bench) {
        bench->Arg(1)->Arg(4)->ArgName("producers")->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    configure(benchmark::RegisterBenchmark("null/lorvane", [](benchmark::State& state) {
        lorvaneAsync(state, std::make_shared<NullLogger>());
    }));
    configure(benchmark::RegisterBenchmark("null/spdlog", [](benchmark::State& state) {
        spdlogAsync(state, std::make_shared<spdlog::sinks::null_sink_mt>());
    }));
    configure(benchmark::RegisterBenchmark("file/lorvane", [folder](benchmark::State& state) {
        lorvaneAsync(state, productFileLogger(folder / ("lorvane-" + std::to_string(state.range(0)))));
    }));
    configure(benchmark::RegisterBenchmark("file/spdlog", [folder](benchmark::State& state) {
        spdlogAsync(state, std::make_shared<spdlog::sinks::basic_file_sink_mt>((folder / "spdlog.log").string(), true));
    }));
    configure(benchmark::RegisterBenchmark("file/spdlog-flushed", [folder](benchmark::State& state) {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((folder / "spdlog-flushed.log").string(), true);
        spdlogAsync(state, std::make_shared<FlushingSink>(sink));
    }));

    benchmark::RegisterBenchmark("format/lorvane", formatLorvane)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("format/spdlog", formatSpdlog)->Iterations(kIterations)->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double perMessage = 1e6 / kMessagesPerIteration; // ms per iteration => ns per message
    std::string formatSuffix = "/iterations:" + std::to_string(kIterations);
    reporter.printRatio("message text alone, printf into std::string vs fmt into a buffer", "format/lorvane" + formatSuffix,
        "format/spdlog" + formatSuffix, "ns/msg", perMessage);
    for (int producers : { 1, 4 }) {
        std::string suffix = "/producers:" + std::to_string(producers) + "/iterations:" + std::to_string(kIterations) + "/real_time";
        std::string count = std::to_string(producers) + " producer" + (producers > 1 ? "s" : "");
        reporter.printRatio("logging core, null sink, " + count + " vs spdlog async", "null/lorvane" + suffix,
            "null/spdlog" + suffix, "ns/msg", perMessage);
        reporter.printRatio("logging core, DDFileLogger, " + count + " vs spdlog async file buffered",
            "file/lorvane" + suffix, "file/spdlog" + suffix, "ns/msg", perMessage);
        reporter.printRatio("logging core, DDFileLogger, " + count + " vs spdlog async file flushing each line",
            "file/lorvane" + suffix, "file/spdlog-flushed" + suffix, "ns/msg", perMessage);
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
