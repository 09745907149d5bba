// Log files beside their peers, each printed as a ratio at the end:
//
// - Zip writer: 16 MiB of log text packed in memory and written to a file,
//   against the 7z and zip tools packing the same file (run as subprocesses,
//   timed from start to exit; they pay a process start and read their input
//   from disk; 7z may use several threads). Each comparison does the same
//   work: AES-256 against `7z a -tzip -mem=AES256`, at 7z's fastest level
//   (-mx1) and at its default (-mx5), with the output sizes printed, since
//   the levels trade speed for size differently from our deflate (zlib's
//   default level); the traditional encryption against `zip -P`, which
//   deflates with zlib's default level as ours does.
//
// - Protected file logger: records per second of QVTProtectedFileLogger
//   (stamp, AES-256-CBC, HMAC-SHA256, Base64, one write per record, a check
//   that the file still has a name) against spdlog's basic file logger writing
//   the same lines with the same stamp, flushed after each line (one write
//   per line, as ours: the same durability) and buffered (its default); and
//   the plain DDFileLogger (the same path without the encryption) against
//   the flushed one. Rolling is off in all, so that the per-record path is
//   measured. Each side is timed in the processor time of the thread that
//   writes (system calls included), which a busy machine disturbs less than
//   the time on the wall.
//
// - The name check of each record: the link count of the open file (statx,
//   what the logger does) against a look at a watch of the file (a
//   non-blocking read of an inotify descriptor that has no event), the
//   cheapest other way to learn of a deletion before the next record. Both
//   are one system call; the ratio shows what going through the watch
//   would save per record.

#include "RecordingReporter.h"
#include "global/MyGlobals.h"
#include "logging/DDFileLogger.h"
#include "logging/DDLogFileManagerDefault.h"
#include "logging/QVTProtectedFileLogger.h"
#include "logging/QVTZipArchiver.h"
#include "logging/core/DDLogMessage.h"
#include "platform/runtime/ThreadQueue.h"

#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace lorvane;
namespace fs = std::filesystem;

constexpr size_t kLogTextSize = 16 * 1024 * 1024;
constexpr int kZipIterations = 5;
constexpr int kRecordsPerIteration = 50000;
const std::string kPassword = "bench password";

// Bytes of the last archive each zip benchmark wrote, by benchmark name.
std::map<std::string, uintmax_t>& archiveSizes()
{
    static std::map<std::string, uintmax_t> sizes;
    return sizes;
}

fs::path benchFolder()
{
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "lorvane-log-files-bench-XXXXXX").string();
        return fs::path(mkdtemp(pattern.data()));
    }();
    return folder;
}

std::string logLine(int i)
{
    return "request " + std::to_string(i) + " handled for user candidate-" + std::to_string(i % 977) + " in "
        + std::to_string(i % 301) + " ms";
}

// 16 MiB of log lines as the file logger writes them, on disk for the tools.
const Data& logText()
{
    static const Data text = [] {
        std::string all;
        for (int i = 0; all.size() < kLogTextSize; ++i)
            all += "2025/01/02 03:" + std::to_string(10 + i / 60000 % 50) + ":" + std::to_string(10 + i / 1000 % 50) + ":"
                + std::to_string(100 + i % 900) + "  " + logLine(i) + "\n";
        all.resize(kLogTextSize);
        std::ofstream(benchFolder() / "input.log", std::ios::binary).write(all.data(), static_cast<std::streamsize>(all.size()));
        return Data(all.begin(), all.end());
    }();
    return text;
}

template <typename Work>
double timed(Work&& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void zipWriter(benchmark::State& state, QVTZipEncryption encryption, const std::string& name)
{
    const Data& input = logText();
    std::span<const uint8_t> password(reinterpret_cast<const uint8_t*>(kPassword.data()), kPassword.size());
    for (auto _ : state) {
        state.SetIterationTime(timed([&] {
            auto archive = QVTZipArchiver::zipDataWithEntryNamed("input.log", input, encryption, password);
            if (!archive)
                state.SkipWithError("the writer refused");
            std::ofstream(benchFolder() / "ours.zip", std::ios::binary)
                .write(reinterpret_cast<const char*>(archive->data()), static_cast<std::streamsize>(archive->size()));
        }));
    }
    archiveSizes()[name] = fs::file_size(benchFolder() / "ours.zip");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}

void zipTool(benchmark::State& state, const std::string& command, const std::string& name)
{
    logText();
    fs::path output = benchFolder() / "tool.zip";
    for (auto _ : state) {
        fs::remove(output);
        int status = 0;
        state.SetIterationTime(timed([&] { status = std::system(command.c_str()); }));
        if (status != 0)
            state.SkipWithError(("failed: " + command).c_str());
    }
    archiveSizes()[name] = fs::file_size(output);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLogTextSize));
}

std::vector<DDLogMessage> messages()
{
    std::vector<DDLogMessage> result;
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (int i = 0; i < kRecordsPerIteration; ++i)
        result.emplace_back(logLine(i), MyGlobals::kInitialLogLevel, MyGlobals::kLogFlagInfo, 0, __FILE__, "bench", 1,
            Value(), 0, Date { now + i * 1e-5 });
    return result;
}

double threadProcessorSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Hands the same records to a file logger on its queue, as DDLog does.
void fileLogger(benchmark::State& state, bool protect)
{
    fs::path folder = benchFolder() / (protect ? "protected" : "plain");
    fs::remove_all(folder);
    auto manager = std::make_shared<DDLogFileManagerDefault>(folder.string());
    manager->setMaximumNumberOfLogFiles(0);
    std::span<const uint8_t> password(reinterpret_cast<const uint8_t*>(kPassword.data()), kPassword.size());
    std::shared_ptr<DDFileLogger> logger;
    if (protect)
        logger = QVTProtectedFileLogger::create(manager, password);
    else
        logger = std::make_shared<DDFileLogger>(manager);
    logger->setMaximumFileSize(0);
    auto batch = messages();
    for (auto _ : state) {
        // The logger thread's processor time (the kernel's part included), as
        // the peer's is measured on its thread: other work on the machine
        // disturbs it less than the time on the wall.
        logger->loggerQueue()->sync([&] {
            double start = threadProcessorSeconds();
            for (const auto& message : batch)
                logger->logMessage(message);
            state.SetIterationTime(threadProcessorSeconds() - start);
        });
    }
    state.SetItemsProcessed(state.iterations() * kRecordsPerIteration);
}

void spdlogFileLogger(benchmark::State& state, bool flushEachLine)
{
    fs::path path = benchFolder() / (flushEachLine ? "spdlog-flushed.log" : "spdlog.log");
    auto logger = spdlog::basic_logger_st(path.filename().string(), path.string(), true);
    logger->set_pattern("%Y/%m/%d %H:%M:%S:%e  %v");
    if (flushEachLine)
        logger->flush_on(spdlog::level::trace);
    std::vector<std::string> lines;
    for (int i = 0; i < kRecordsPerIteration; ++i)
        lines.push_back(logLine(i));
    for (auto _ : state) {
        for (const auto& line : lines)
            logger->info("{}", line);
        logger->flush();
    }
    spdlog::drop(logger->name());
    state.SetItemsProcessed(state.iterations() * kRecordsPerIteration);
}

enum class NameCheck { LinkCount, Watch };

void nameCheck(benchmark::State& state, NameCheck check)
{
    std::string path = (benchFolder() / "name-check.log").string();
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (file < 0 || watch < 0 || ::inotify_add_watch(watch, path.c_str(), IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF) < 0) {
        state.SkipWithError("could not open or watch the file");
    } else {
        alignas(struct inotify_event) char events[4096];
        for (auto _ : state) {
            for (int i = 0; i < kRecordsPerIteration; ++i) {
                if (check == NameCheck::LinkCount) {
                    struct statx status {};
                    benchmark::DoNotOptimize(::statx(file, "", AT_EMPTY_PATH, STATX_NLINK, &status));
                } else {
                    benchmark::DoNotOptimize(::read(watch, events, sizeof events));
                }
            }
        }
    }
    if (watch >= 0)
        ::close(watch);
    if (file >= 0)
        ::close(file);
    fs::remove(path);
}

// "<label> (<sizes>)": the archives' sizes in MiB beside the times.
std::string withSizes(const std::string& label, const std::string& ours, const std::string& peer)
{
    char text[64];
    std::snprintf(text, sizeof text, " (archives: ours %.2f MiB, peer %.2f MiB)", archiveSizes()[ours] / 1048576.0,
        archiveSizes()[peer] / 1048576.0);
    return label + text;
}

}

int main(int argc, char** argv)
{
    // The writer logs nothing on success; keep the console quiet otherwise.
    MyGlobals::sharedMyGlobals().setLogLevel(0);
    std::string input = (benchFolder() / "input.log").string();
    std::string output = (benchFolder() / "tool.zip").string();
    auto zipBench = [](benchmark::internal::Benchmark* bench) {
        bench->Iterations(kZipIterations)->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    zipBench(benchmark::RegisterBenchmark("zip/aes256/lorvane", zipWriter, QVTZipEncryption::AES256, "aes256/lorvane"));
    for (const char* level : { "1", "5" }) {
        std::string name = std::string("aes256/7z-mx") + level;
        zipBench(benchmark::RegisterBenchmark(("zip/" + name).c_str(), zipTool,
            std::string("7z a -tzip -mx") + level + " -mem=AES256 -p'" + kPassword + "' '" + output + "' '" + input
                + "' >/dev/null",
            name));
    }
    zipBench(benchmark::RegisterBenchmark("zip/traditional/lorvane", zipWriter, QVTZipEncryption::ZipCrypto, "traditional/lorvane"));
    zipBench(benchmark::RegisterBenchmark("zip/traditional/zip", zipTool,
        "zip -q -j -P '" + kPassword + "' '" + output + "' '" + input + "'", "traditional/zip"));
    benchmark::RegisterBenchmark("records/protected/lorvane", fileLogger, true)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("records/plain/lorvane", fileLogger, false)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("records/spdlog-buffered", spdlogFileLogger, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("records/spdlog-flush-each-line", spdlogFileLogger, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("name_check/link_count", nameCheck, NameCheck::LinkCount)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("name_check/watch", nameCheck, NameCheck::Watch)->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string zip = "/iterations:" + std::to_string(kZipIterations) + "/manual_time";
    for (const char* level : { "1", "5" }) {
        std::string peer = std::string("aes256/7z-mx") + level;
        reporter.printRatio(withSizes(std::string("zip 16 MiB AES-256 vs 7z -mx") + level, "aes256/lorvane", peer),
            "zip/aes256/lorvane" + zip, "zip/" + peer + zip, "ms");
    }
    reporter.printRatio(withSizes("zip 16 MiB traditional vs zip -P", "traditional/lorvane", "traditional/zip"),
        "zip/traditional/lorvane" + zip, "zip/traditional/zip" + zip, "ms");
    const double perRecord = 1e6 / kRecordsPerIteration; // ms per batch => ns per record
    reporter.printRatio("protected log record vs spdlog flushing each line", "records/protected/lorvane/manual_time",
        "records/spdlog-flush-each-line", "ns", perRecord);
    reporter.printRatio("protected log record vs spdlog buffered", "records/protected/lorvane/manual_time",
        "records/spdlog-buffered", "ns", perRecord);
    reporter.printRatio("plain file log record vs spdlog flushing each line", "records/plain/lorvane/manual_time",
        "records/spdlog-flush-each-line", "ns", perRecord);
    reporter.printRatio("record name check, link count (statx) vs a look at an inotify watch", "name_check/link_count",
        "name_check/watch", "ns", perRecord);
    benchmark::Shutdown();
    fs::remove_all(benchFolder());
    return 0;
}
