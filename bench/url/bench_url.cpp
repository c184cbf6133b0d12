// URL parsing throughput. Two input sets: every input of urltestdata.json (with
// its base, parsed beforehand) and a list of typical navigation URLs such as the
// navigation policy and the opener see. The floor is the least work any parser
// must do on the same inputs: copy each one into a fresh string and scan it
// once. Results are printed as ns per URL and as a ratio against that floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/url.hpp"

using corvella::support::Url;

namespace {

struct Input {
  std::string text;
  std::optional<Url> base;
};

std::vector<Input> load_wpt() {
  std::ifstream in(CORVELLA_TEST_DATA "/url/urltestdata.json", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::vector<Input> out;
  for (const auto& c : nlohmann::json::parse(s.str())) {
    if (!c.is_object()) continue;
    Input i{c["input"].get<std::string>(), std::nullopt};
    if (c.contains("base") && c["base"].is_string()) {
      auto b = Url::parse(c["base"].get<std::string>());
      if (!b) continue;
      i.base = std::move(*b);
    }
    out.push_back(std::move(i));
  }
  return out;
}

std::vector<Input> navigation_urls() {
  const char* urls[] = {
      "https://app.corvella.app/login",
      "https://app.corvella.app/app/tasks?filter=today&sort=due#task-1842",
      "https://app.corvella.app/app/calendar/2026/03?view=week",
      "https://corvella.app/",
      "https://www.corvella.app/pricing",
      "https://corvella.app/docs/getting-started/keyboard-shortcuts",
      "http://localhost:3000/app/tasks",
      "corvella://localhost/index.html",
      "https://accounts.google.com/o/oauth2/v2/"
      "auth?client_id=123.apps.googleusercontent.com&redirect_uri=https%3A%2F%2Fapp.corvella.app%2Fauth%2Fcallback&"
      "response_type=code&scope=openid%20email&state=xyz",
      "https://github.com/corvella/desktop/releases/tag/v1.2.0",
      "mailto:support@corvella.app?subject=Help%20with%20sync",
      "tel:+1-555-0100",
      "https://en.wikipedia.org/wiki/Getting_Things_Done",
      "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s",
      "https://docs.google.com/document/d/1a2b3c4d5e6f7g8h9i0j/edit#heading=h.abc123",
      "https://releases.corvella.app/latest.json",
      "https://releases.corvella.app/corvella_1.3.0_x64-setup.exe",
      "https://example.com/a/b/../c/./d?q=1",
      "https://xn--bcher-kva.de/buch",
      "https://b\xC3\xBC"
      "cher.de/buch",
  };
  std::vector<Input> out;
  for (const char* u : urls) out.push_back(Input{u, std::nullopt});
  return out;
}

const std::vector<Input>& wpt() {
  static const auto v = load_wpt();
  return v;
}
const std::vector<Input>& navigation() {
  static const auto v = navigation_urls();
  return v;
}

void parse_all(benchmark::State& state, const std::vector<Input>& inputs) {
  for (auto _ : state) {
    for (const auto& i : inputs) {
      auto u = Url::parse(i.text, i.base ? &*i.base : nullptr);
      benchmark::DoNotOptimize(u);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
}

// The floor: one allocation and one pass per input.
void floor_all(benchmark::State& state, const std::vector<Input>& inputs) {
  for (auto _ : state) {
    for (const auto& i : inputs) {
      std::string copy;
      copy.reserve(i.text.size());
      for (char c : i.text) copy.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      benchmark::DoNotOptimize(copy);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
}

void BM_UrlParse_Wpt(benchmark::State& s) { parse_all(s, wpt()); }
void BM_Floor_Wpt(benchmark::State& s) { floor_all(s, wpt()); }
void BM_UrlParse_Navigation(benchmark::State& s) { parse_all(s, navigation()); }
void BM_Floor_Navigation(benchmark::State& s) { floor_all(s, navigation()); }
BENCHMARK(BM_UrlParse_Wpt);
BENCHMARK(BM_Floor_Wpt);
BENCHMARK(BM_UrlParse_Navigation);
BENCHMARK(BM_Floor_Navigation);

// Keeps ns per URL of each run so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median (reported after the single runs) wins.
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const auto it = r.counters.find("items_per_second");
      if (it != r.counters.end() && it->second.value > 0) ns_per_url_[r.run_name.str()] = 1e9 / it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_summary() const {
    const std::pair<const char*, const char*> pairs[] = {
        {"BM_UrlParse_Wpt", "BM_Floor_Wpt"},
        {"BM_UrlParse_Navigation", "BM_Floor_Navigation"},
    };
    for (const auto& [parse, floor] : pairs) {
      const auto p = ns_per_url_.find(parse);
      const auto f = ns_per_url_.find(floor);
      if (p == ns_per_url_.end() || f == ns_per_url_.end()) continue;
      std::printf("%s: %.1f ns/URL, floor %.1f ns/URL, ratio %.1f\n", parse, p->second, f->second,
                  p->second / f->second);
    }
  }

 private:
  std::map<std::string, double> ns_per_url_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("inputs: %zu from urltestdata.json, %zu navigation URLs\n", wpt().size(), navigation().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_summary();
  benchmark::Shutdown();
  return 0;
}
