#include "tavrel_lib/machineid/machineid.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::machineid {
namespace {

void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

TEST(MachineId, HmacMatchesTheStandardVector) {
  // RFC 4231 test case 2.
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(MachineId, CpuVendorFromCpuinfoOrApple) {
  tvl_testing::TempDir dir;
  const struct {
    const char* text;
    const char* vendor;
  } cases[] = {
      {"processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n", "GenuineIntel"},
      {"processor : 0\nvendor_id :   \n", "Apple"},
      {"processor : 0\nCPU implementer : 0x41\n", "Apple"},
  };
  for (const auto& c : cases) {
    write(dir / "cpuinfo", c.text);
    EXPECT_EQ(cpu_vendor(dir / "cpuinfo"), c.vendor) << c.text;
  }
  EXPECT_EQ(cpu_vendor(dir / "missing"), "Apple");
}

TEST(MachineId, StableLowercaseAndKeyedOverIdAndVendor) {
  tvl_testing::TempDir dir;
  write(dir / "machine-id", "0123456789abcdef0123456789abcdef\n");
  write(dir / "cpuinfo", "vendor_id : AuthenticAMD\n");
  Sources sources{.machine_id_files = {dir / "missing", dir / "machine-id"},
                  .cpuinfo = dir / "cpuinfo", .key = "k"};
  const std::string id = get_machine_id(sources);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{64}"))) << id;
  EXPECT_EQ(id, get_machine_id(sources));
  EXPECT_EQ(id, hmac_sha256_hex("k", "0123456789abcdef0123456789abcdefAuthenticAMD"));
  EXPECT_EQ(default_key().size(), 21u);
  sources.key.clear();
  EXPECT_EQ(get_machine_id(sources),
            hmac_sha256_hex(default_key(), "0123456789abcdef0123456789abcdefAuthenticAMD"));
}

TEST(MachineId, UnreadableSystemIdFallsBackToAStableKeptOne) {
  tvl_testing::TempDir dir;
  Sources sources{.machine_id_files = {dir / "none"}, .cpuinfo = dir / "none",
                  .fallback_file = dir / "data" / "machine-id"};
  const std::string first = get_machine_id(sources);
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(get_machine_id(sources), first);
  struct stat st{};
  ASSERT_EQ(::stat((dir / "data" / "machine-id").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Nothing to keep it in: the host name still gives an id, and no crash.
  sources.fallback_file.clear();
  EXPECT_EQ(get_machine_id(sources).size(), 64u);
}

}  // namespace
}  // namespace tavrel_lib::machineid
