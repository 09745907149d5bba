// Asynchronous log throughput of the logging core beside spdlog's asynchronous
// logger: the same lines, from 1 and 4 producer threads, to a sink that drops
// them and to a file. One iteration logs kMessagesPerIteration messages and
// waits until every one has reached the sink (and the file was flushed).
//
// The two differ by design: our core holds at most 1000 outstanding messages
// and hands each message (or run of messages) from the logging queue to the
// logger's own queue; spdlog's default queue holds 8192 and its one worker
// thread writes directly.

#include "logging/core/DDAbstractLogger.h"
#include "logging/core/DDLog.h"
#include "logging/core/DDLogMessage.h"
#include "logging/core/Log.h"

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lorvane;

constexpr int kMessagesPerIteration = 20000;
constexpr int kIterations = 10;
const char* const kUser = "candidate-0042";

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

// "yyyy/MM/dd HH:mm:ss:SSS" of the local time, the file logger's line stamp;
// the part down to the second is remade only when the second changes.
class StampCache {
public:
    const char* format(double secondsSince1970)
    {
        double whole = std::floor(secondsSince1970);
        auto seconds = static_cast<std::time_t>(whole);
        if (seconds != cachedSecond_) {
            std::tm parts {};
            localtime_r(&seconds, &parts);
            std::strftime(text_, sizeof text_, "%Y/%m/%d %H:%M:%S", &parts);
            cachedSecond_ = seconds;
        }
        std::snprintf(text_ + 19, sizeof text_ - 19, ":%03d", static_cast<int>((secondsSince1970 - whole) * 1000));
        return text_;
    }

private:
    std::time_t cachedSecond_ = -1;
    char text_[32] = {};
};

class NullLogger final : public DDAbstractLogger {
public:
    NullLogger()
        : DDAbstractLogger("bench.null")
    {
    }
};

// Appends "<stamp>  <text>\n" per message through a buffered stdio stream.
class FileLogger final : public DDAbstractLogger {
public:
    explicit FileLogger(const std::filesystem::path& path)
        : DDAbstractLogger("bench.file")
        , file_(std::fopen(path.c_str(), "w"))
    {
    }
    ~FileLogger() override { std::fclose(file_); }

    void logMessage(const DDLogMessage& message) override
    {
        const char* stamp = stamps_.format(message.timestamp().secondsSince1970);
        std::fputs(stamp, file_);
        std::fputs("  ", file_);
        std::fwrite(message.logMsg().data(), 1, message.logMsg().size(), file_);
        std::fputc('\n', file_);
    }
    void flush() override { std::fflush(file_); }

private:
    std::FILE* file_;
    StampCache stamps_;
};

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
// asynchronous worker has written everything.
class CountingSink final : public spdlog::sinks::base_sink<std::mutex> {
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

void spdlogAsync(benchmark::State& state, spdlog::sink_ptr sink)
{
    int producers = static_cast<int>(state.range(0));
    auto counting = std::make_shared<CountingSink>(std::move(sink));
    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto logger = std::make_shared<spdlog::async_logger>("bench", counting, pool, spdlog::async_overflow_policy::block);
    logger->set_pattern("%Y/%m/%d %H:%M:%S:%e  %v");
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

// Remembers messages per second by benchmark name, for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto found = run.counters.find("items_per_second");
            if (found != run.counters.end())
                rates_[run.benchmark_name()] = found->second.value;
        }
    }
    void printRatios()
    {
        std::printf("\nlorvane / spdlog throughput (asynchronous, same lines):\n");
        for (const auto& [name, rate] : rates_) {
            auto split = name.find("/lorvane");
            if (split == std::string::npos)
                continue;
            std::string peer = name;
            peer.replace(split, 8, "/spdlog");
            auto found = rates_.find(peer);
            if (found == rates_.end())
                continue;
            std::printf("  %-40s %9.0f msg/s vs %9.0f msg/s  ratio %.2f\n", name.c_str(), rate, found->second,
                rate / found->second);
        }
    }

private:
    std::map<std::string, double> rates_;
};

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
        lorvaneAsync(state, std::make_shared<FileLogger>(folder / "lorvane.log"));
    }));
    configure(benchmark::RegisterBenchmark("file/spdlog", [folder](benchmark::State& state) {
        spdlogAsync(state, std::make_shared<spdlog::sinks::basic_file_sink_mt>((folder / "spdlog.log").string(), true));
    }));

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
