// Runs the Web Platform Tests URL data (urltestdata.json, toascii.json) against
// Url::parse and prints one summary line:
//   url-wpt: N passed, M failed, K skipped
// A case may be skipped only when this machine's IDNA implementation (ICU on
// Linux, IdnToAscii on Windows) gives another answer than the data expects; each
// such case is listed below with its reason.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#ifdef CORVELLA_IDNA_ICU
#include <unicode/uvernum.h>
#endif

#include "support/url.hpp"

using corvella::support::Url;

namespace {

struct KnownIcuDifference {
  std::string_view input;
  std::string_view reason;
};
// Inputs whose expected answer follows the UTS #46 tables of Unicode 15.1 and
// later. ICU 72 (Debian 12) implements Unicode 15.0; ICU 74 and later agree
// with the data, so there nothing is skipped.
#if defined(CORVELLA_IDNA_ICU) && U_ICU_VERSION_MAJOR_NUM < 74
constexpr std::string_view kUnicode151 =
    "ICU " U_ICU_VERSION " has the Unicode 15.0 IDNA table; the data expects Unicode 15.1 or later";
constexpr KnownIcuDifference kIcuDifferences[] = {
    {"look\u180Eout.net", kUnicode151},  // U+180E: disallowed in 15.0, ignored since 15.1
    {"look\u206Bout.net", kUnicode151},  // U+206B: disallowed in 15.0, ignored since 15.1
    {"\u04C0.com", kUnicode151},         // U+04C0: disallowed in 15.0, mapped to U+04CF since 15.1
    {"\U0002F868.com", kUnicode151},     // U+2F868: disallowed in 15.0, mapped to U+36FC since 15.1
    {"\u2183.com", kUnicode151},         // U+2183: disallowed in 15.0, mapped to U+2184 since 15.1
    {"\u1E9E.com", kUnicode151},         // U+1E9E: mapped to "ss" in 15.0, to U+00DF (a deviation) since 15.1
    {"\u1E9E.foo.com", kUnicode151},
};
#elif defined(CORVELLA_IDNA_WINDOWS)
// The Windows build asks IdnToAscii, which is IDNA2003 in Wine (and has no switch for
// nontransitional processing anywhere): what that costs against the data.
constexpr std::string_view kTransitional =
    "IdnToAscii maps the deviation characters (sharp s, final sigma, ZWJ, ZWNJ) away; the data expects them kept";
constexpr std::string_view kNoBidi = "IdnToAscii does not apply the Bidi rule";
constexpr std::string_view kDnsRules = "IdnToAscii always applies hyphen and label-length rules";
constexpr std::string_view kOldTables = "IdnToAscii's mapping table predates the data's Unicode version";
constexpr KnownIcuDifference kIcuDifferences[] = {
    {"https://fa\u00DF.ExAmPlE/", kTransitional},
    {"-x.\u00DF", kTransitional},
    {"x-.\u00DF", kTransitional},
    {"x..\u00DF", kTransitional},
    {"xn--zca.\u00DF", kTransitional},
    {"ab--c.\u00DF", kTransitional},
    {"x01234567890123456789012345678901234567890123456789012345678901x.\u00DF", kTransitional},
    {"01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
     "01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
     "0123456789012345678901234567890123456789012345678.\u00DF",
     kTransitional},
    {"fa\u00DF.de", kTransitional},
    {"\u03B2\u03CC\u03BB\u03BF\u03C2.com", kTransitional},
    {"\u0DC1\u0DCA\u200D\u0DBB\u0DD3", kTransitional},
    {"\u0DC1\u0DCA\u200D\u0DBB\u0DD3.com", kTransitional},
    {"\u0646\u0627\u0645\u0647\u200C\u0627\u06CC", kTransitional},
    {"\u0646\u0627\u0645\u0647\u200C\u0627\u06CC.com", kTransitional},
    {"\u1E9E.com", kTransitional},
    {"\u1E9E.foo.com", kTransitional},
    {"\u064Aa", kNoBidi},
    {"look\u05BEout.net", kNoBidi},
    {"a\u2020--", kDnsRules},
    {"x01234567890123456789012345678901234567890123456789012345678901\u2020", kDnsRules},
    {"look\u180Eout.net", kOldTables},
    {"look\u206Bout.net", kOldTables},
    {"\u04C0.com", kOldTables},
    {"\U0002F868.com", kOldTables},
    {"\u2183.com", kOldTables},
};
#else
constexpr KnownIcuDifference kIcuDifferences[] = {{"", ""}};
#endif

std::string escaped(std::string_view input) {
  return nlohmann::json(std::string(input)).dump(-1, ' ', /*ensure_ascii=*/true);
}

std::string_view icu_difference(std::string_view input) {
  for (const auto& d : kIcuDifferences)
    if (!d.input.empty() && d.input == input) return d.reason;
  return {};
}

struct Counts {
  int passed = 0, failed = 0, skipped = 0;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void report(Counts& counts, std::string_view input, const std::string& problem) {
  if (auto reason = icu_difference(input); !reason.empty()) {
    ++counts.skipped;
    std::cout << "SKIP " << escaped(input) << ": " << reason << "\n";
    return;
  }
  ++counts.failed;
  std::cout << "FAIL " << escaped(input) << ": " << problem << "\n";
}

std::string compare_components(const Url& url, const nlohmann::json& expected) {
  const std::pair<const char*, std::string> got[] = {
      {"href", url.href()},         {"protocol", url.protocol()}, {"username", url.username()},
      {"password", url.password()}, {"host", url.host()},         {"hostname", url.hostname()},
      {"port", url.port()},         {"pathname", url.pathname()}, {"search", url.search()},
      {"hash", url.hash()},         {"origin", url.origin()},
  };
  std::string problem;
  for (const auto& [name, value] : got) {
    if (!expected.contains(name)) continue;
    const std::string want = expected[name].get<std::string>();
    if (want != value)
      problem +=
          std::string(name) + " " + nlohmann::json(value).dump() + " != expected " + nlohmann::json(want).dump() + "; ";
  }
  return problem;
}

void run_urltestdata(const nlohmann::json& cases, Counts& counts) {
  for (const auto& c : cases) {
    if (!c.is_object()) continue;  // comments
    const std::string input = c["input"].get<std::string>();
    const bool expect_failure = c.value("failure", false);
    std::optional<Url> base;
    if (c.contains("base") && !c["base"].is_null()) {
      auto b = Url::parse(c["base"].get<std::string>());
      if (!b) {
        report(counts, input, "base did not parse: " + c["base"].get<std::string>());
        continue;
      }
      base = std::move(*b);
    }
    auto url = Url::parse(input, base ? &*base : nullptr);
    if (expect_failure) {
      if (url) report(counts, input, "expected failure, got " + url->href());
      else ++counts.passed;
      continue;
    }
    if (!url) {
      report(counts, input, "failed to parse, expected " + c.value("href", std::string()));
      continue;
    }
    std::string problem = compare_components(*url, c);
    // The serialization must parse back to itself.
    if (problem.empty()) {
      auto again = Url::parse(url->href());
      if (!again || again->href() != url->href()) problem = "href does not round-trip";
    }
    if (problem.empty()) ++counts.passed;
    else report(counts, input, problem);
  }
}

// toascii.json: the host of "https://" + input + "/x", or failure when output is null.
void run_toascii(const nlohmann::json& cases, Counts& counts) {
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    const std::string input = c["input"].get<std::string>();
    auto url = Url::parse("https://" + input + "/x");
    if (c["output"].is_null()) {
      if (url) report(counts, input, "expected failure, got host " + url->host());
      else ++counts.passed;
      continue;
    }
    const std::string want = c["output"].get<std::string>();
    if (!url) {
      report(counts, input, "failed to parse, expected host " + want);
    } else if (url->host() != want || url->hostname() != want || url->pathname() != "/x" ||
               url->href() != "https://" + want + "/x") {
      report(counts, input, "host " + url->host() + " != expected " + want);
    } else {
      ++counts.passed;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : CORVELLA_TEST_DATA "/url";
  Counts counts;
  try {
    run_urltestdata(nlohmann::json::parse(read_file(dir + "/urltestdata.json")), counts);
    run_toascii(nlohmann::json::parse(read_file(dir + "/toascii.json")), counts);
  } catch (const std::exception& e) {
    std::cout << "error reading test data from " << dir << ": " << e.what() << "\n";
    return 2;
  }
  std::cout << "url-wpt: " << counts.passed << " passed, " << counts.failed << " failed, " << counts.skipped
            << " skipped" << std::endl;
  return counts.failed == 0 ? 0 : 1;
}
