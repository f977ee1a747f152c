// One mail with a 5 MiB attachment to the service's mail sink on loopback,
// start to end of the dialogue. The desktop sends the log mail on its GUI
// thread, so this is how long the window is blocked: the target is under 2 s.
// The benchmark starts its own sink (service/smtp/start.sh) in a temporary
// folder and stops it at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "client_core/common/smtp/smtp.h"

namespace {

constexpr size_t kAttachmentBytes = 5 * 1048576;

class Sink {
  public:
    Sink() {
        char name[] = "/tmp/vemba-smtp-bench-XXXXXX";
        if (mkdtemp(name) == nullptr) return;
        folder_ = name;
        const std::string start =
            std::string(VEMBA_SOURCE_DIR) + "/service/smtp/start.sh " + folder_ + " >/dev/null";
        if (std::system(start.c_str()) != 0) return;
        std::ifstream(folder_ + "/port") >> port_;
        attachment_ = folder_ + "/vembalog.bin";
        std::mt19937 random(7);
        std::string bytes(kAttachmentBytes, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        std::ofstream(attachment_, std::ios::binary) << bytes;
    }
    ~Sink() {
        if (folder_.empty()) return;
        const std::string stop = std::string(VEMBA_SOURCE_DIR) + "/service/smtp/stop.sh " + folder_;
        [[maybe_unused]] int status = std::system(stop.c_str());
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    unsigned short port() const { return port_; }
    const std::string& attachment() const { return attachment_; }
    const std::string& folder() const { return folder_; }

  private:
    std::string folder_;
    std::string attachment_;
    unsigned short port_ = 0;
};

void BM_MailFiveMiBAttachment(benchmark::State& state) {
    Sink sink;
    if (sink.port() == 0) {
        state.SkipWithError("the mail sink did not start (python3-aiosmtpd)");
        return;
    }
    for (auto _ : state) {
        zindrok::smtp::CSmtp mail;
        mail.setServer("127.0.0.1", sink.port());
        // The sink's account (service/smtp/start.sh).
        mail.setLogin("vembalog");
        mail.setPassword("Pexrulo!");
        mail.setSenderMail("vembalog@vemba.test");
        mail.addRecipient("support@vemba.test");
        mail.setSubject("Sending Vemba log file");
        mail.addBodyLine("+1 5551234");
        mail.addAttachment(sink.attachment());
        try {
            mail.send();
        } catch (const zindrok::smtp::ECSmtp& e) {
            state.SkipWithError(e.what());
            break;
        }
        state.PauseTiming();
        for (const auto& entry : std::filesystem::directory_iterator(sink.folder() + "/mail")) {
            std::filesystem::remove(entry.path());
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAttachmentBytes));
}
BENCHMARK(BM_MailFiveMiBAttachment)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
