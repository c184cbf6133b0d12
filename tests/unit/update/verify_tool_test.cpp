// corvella-verify as release engineering runs it: exit status and output.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <string>

#include "test_keys.hpp"

namespace corvella::update {
namespace {
using namespace testing;

// A status of -1 means that the tool did not exit by itself, for example because a signal ended
// it.
struct Run {
  int status = -1;
  std::string out;
  std::string err;
};

std::string quote(const std::string& s) {
  std::string q = "'";
  // A single quote cannot stand inside a quoted shell word, so the word is closed, an escaped
  // quote added and the word opened again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Run run_tool(const std::vector<std::string>& args) {
  std::string cmd = quote(CORVELLA_VERIFY_TOOL);
  for (const auto& a : args) cmd += " " + quote(a);
  // popen delivers only standard output, so standard error goes through a file. The shell empties
  // that file at each run, so no text from an earlier run remains.
  const auto err_file = scratch_dir() / "verify-stderr";
  cmd += " 2>" + quote(err_file.string());
  Run r;
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int st = pclose(p);
  // pclose returns a wait status, not the exit code: on Linux an exit with 1 arrives as 256 until
  // WEXITSTATUS unpacks it.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = read_file(err_file);
  return r;
}

TEST(VerifyTool, ExitStatusAndMessages) {
  if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
  const auto key = minisign_keygen("tool");
  const auto file = scratch_dir() / "tool-package.msi";
  write_file(file, std::string(70000, 'p'));
  const auto sig = minisign_sign(key, file, false);

  auto ok = run_tool({"--pubkey", key.pub_b64, "--signature", sig, file.string()});
  EXPECT_EQ(ok.status, 0);
  // Success must be silent on both streams.
  EXPECT_EQ(ok.out + ok.err, "");
  ok = run_tool({file.string(), "--signature", sig, "--pubkey", key.pub_b64});
  EXPECT_EQ(ok.status, 0) << "options in any order";

  // Same path and size but other content, so only the signature check can notice the change.
  write_file(file, std::string(70000, 'q'));
  auto bad = run_tool({"--pubkey", key.pub_b64, "--signature", sig, file.string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "The signature verification failed\n");
  EXPECT_EQ(bad.out, "");
  bad = run_tool({"--pubkey", "QQ", "--signature", sig, file.string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Invalid padding\n");

  // Wrong usage ends with 2, apart from the 1 of a failed check, so a script can tell them apart.
  // The rows cover missing values, a second file and an unknown option.
  for (const std::vector<std::string>& usage : std::vector<std::vector<std::string>>{
           {},
           {"--pubkey", key.pub_b64, file.string()},
           {"--pubkey", key.pub_b64, "--signature", sig},
           {"--pubkey", key.pub_b64, "--signature", sig, file.string(), file.string()},
           {"--pubkey", key.pub_b64, "--signature", sig, "--verbose", file.string()},
           {"--pubkey"}}) {
    EXPECT_EQ(run_tool(usage).status, 2) << usage.size();
  }
}

}  // namespace
}  // namespace corvella::update
