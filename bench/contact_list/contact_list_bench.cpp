// The Contacts tab's list with 10,000 contacts in a 360 x 600 view: a
// rebuild of the rows followed by a full paint of the viewport, and one
// search keystroke (which rebuilds and paints too). Each must fit in a frame
// at 60 Hz (16 ms). Reports p50 and p99 in microseconds. Runs on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "client_app/desktop/ui/kit/kit_resources.h"
#include "client_app/desktop/ui/pages/contact_item.h"
#include "client_app/desktop/ui/pages/vq_contact_list.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kContacts = 10000;

// Names like an address book: two words, varied first letters.
std::string random_name(std::mt19937& random) {
    static const char* const first[] = {"Anna", "bob", "Carl",  "dana", "Émile", "Frank", "Gia",
                                        "Hugo", "ivy", "Jon",   "Kai",  "Lena",  "Mo",    "Nils",
                                        "Olga", "Pia", "Quinn", "Rosa", "Sam",   "Tara",  "Uma",
                                        "Vic",  "Wen", "Xia",   "Yuri", "Zoe",   "42nd",  ""};
    static const char* const last[] = {"Ng", "Lee", "Stone", "Meyer", "Kowalski", "Öberg", "Smith"};
    std::string name = first[random() % (sizeof first / sizeof *first)];
    name += " ";
    name += last[random() % (sizeof last / sizeof *last)];
    name += std::to_string(random() % 1000);
    return name;
}

vemba_qt::VQContactList* make_list(std::mt19937& random) {
    auto* list = new vemba_qt::VQContactList(0, 1, 0, 0, 0, true, nullptr);
    list->resize(360, 600);
    for (int i = 0; i < kContacts; ++i) {
        const std::string key = std::to_string(i);
        const uint32_t flags =
            vemba_qt::ITEM_WEIGHT_BY_PRIMARY | (i % 5 == 0 ? vemba_qt::ITEM_PRIMARY : 0u);
        list->add_item(key, key, random_name(random), "", "", flags);
    }
    list->add_item("00000000000000010000", "f", "10000 Contacts", "", "",
                   vemba_qt::ITEM_FOOTER | vemba_qt::ITEM_WEIGHT_BY_PRIMARY);
    list->refresh();
    list->show();
    QApplication::processEvents();
    return list;
}

void report(benchmark::State& state, std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}

void measure(benchmark::State& state, const std::function<void()>& step) {
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        step();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report(state, micros);
}

void BM_RebuildAndPaint(benchmark::State& state) {
    std::mt19937 random(7);
    vemba_qt::VQContactList* list = make_list(random);
    measure(state, [list] {
        list->refresh();
        list->viewport()->repaint();
    });
    delete list;
}
BENCHMARK(BM_RebuildAndPaint)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke(benchmark::State& state) {
    std::mt19937 random(7);
    vemba_qt::VQContactList* list = make_list(random);
    // Alternates between one and two typed letters: each step is one key.
    bool longer = false;
    measure(state, [list, &longer] {
        longer = !longer;
        list->set_search_text(longer ? "an" : "a");
        list->viewport()->repaint();
    });
    delete list;
}
BENCHMARK(BM_SearchKeystroke)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    vemba_qt::init_kit_resources();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
