// An installer of unknown length (no Content-Length, 600 MB) from the local
// update server (service/update): the download is written to its file as it
// arrives and refused at the size limit, so the memory it holds must stay
// bounded. Reports the peak resident size during the download above the
// resident size before it (/proc/self/status VmHWM, reset through
// /proc/self/clear_refs), the Qt error it ended with (UnknownContentError, 299)
// and the time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkReply>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <string>

#include "client_app/desktop/ui/pages/update_downloader.h"

namespace {

constexpr long long kBodyBytes = 600LL * 1024 * 1024;

long long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
    return -1;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

void BM_UnknownLengthInstallerRefusedAtTheLimit(benchmark::State& state) {
    const std::filesystem::path root = std::filesystem::absolute("update_download_bench_data");
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "tmp");
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    const std::string server = (root / "server").string();
    const std::string service = VEMBA_UPDATE_SERVICE;
    if (std::system((service + "/start.sh '" + server + "' >/dev/null").c_str()) != 0) {
        state.SkipWithError("the update server did not start");
        return;
    }
    std::filesystem::create_directories(server + "/files/bench");
    std::filesystem::create_directories(server + "/modes/bench");
    std::ofstream(server + "/files/bench/vemba-setup.run") << std::string(65536, 'x');
    std::ofstream(server + "/modes/bench/vemba-setup.run.json")
        << R"({"mode": "stream", "bytes": )" << kBodyBytes << "}";
    const QUrl url(QString::fromStdString(read_text(server + "/url") + "/bench/vemba-setup.run"));

    long long peak_above = 0;
    int error = 0;
    for (auto _ : state) {
        vemba_qt::UpdateDownloader downloader;
        QEventLoop loop;
        QObject::connect(&downloader, &vemba_qt::UpdateDownloader::download_error, &loop,
                         [&](int code) {
                             error = code;
                             loop.quit();
                         });
        QObject::connect(&downloader, &vemba_qt::UpdateDownloader::download_finished, &loop,
                         &QEventLoop::quit);
        const long long before = status_kib("VmRSS:");
        reset_peak();
        if (!downloader.start_download(url)) {
            state.SkipWithError("the download did not start");
            break;
        }
        loop.exec();
        peak_above = status_kib("VmHWM:") - before;
    }
    state.counters["peak_above_start_MB"] = static_cast<double>(peak_above) / 1024;
    state.counters["refused_with"] = error;
    std::system((service + "/stop.sh '" + server + "'").c_str());
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_UnknownLengthInstallerRefusedAtTheLimit)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
