// Platform stand-ins: the per-user folders and handing addresses to the desktop.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "harness.h"
#include "platform/fonts.h"
#include "platform/platform.h"
#include "temp_dir.h"

namespace kavro::test {
namespace {

namespace fs = std::filesystem;

// Sets or unsets environment variables for one test and puts them back afterwards.
class EnvGuard {
 public:
  void set(const char* name, std::optional<std::string> value) {
    if (saved_.find(name) == saved_.end()) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DataDir, FollowsTheEnvironmentAtEachCall) {
  EnvGuard env;
  struct Case {
    std::optional<std::string> appdata, xdg, home;
    std::string expected;
  } cases[] = {
      {"/win/AppData/Roaming", "/xdg", "/home/u", "/win/AppData/Roaming/KAVROPro"},
      {"", "/xdg", "/home/u", "/xdg/KAVROPro"},
      {std::nullopt, "/xdg", "/home/u", "/xdg/KAVROPro"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/KAVROPro"},
      {"", "", "/home/u", "/home/u/.config/KAVROPro"},
      {std::nullopt, "relative/dir", "/home/u", "/home/u/.config/KAVROPro"},
      {"/a b/$x;y", std::nullopt, "/home/u", "/a b/$x;y/KAVROPro"},
  };
  for (const Case& c : cases) {
    env.set("APPDATA", c.appdata);
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(platform::data_dir(), fs::path(c.expected))
        << "APPDATA=" << c.appdata.value_or("<unset>") << " XDG=" << c.xdg.value_or("<unset>");
  }
}

TEST(DataDir, IsCreatedOnlyWhenAskedWithItsParents) {
  EnvGuard env;
  TempDir tmp;
  fs::path base = tmp.path() / "deep" / "er";
  env.set("APPDATA", base.string());
  fs::path dir = platform::data_dir();
  EXPECT_EQ(dir, base / "KAVROPro");
  EXPECT_FALSE(fs::exists(tmp.path() / "deep"));
  EXPECT_EQ(platform::ensure_data_dir(), dir);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(platform::ensure_data_dir(), dir);  // existing folder is fine

  // A file in the way cannot become a folder.
  std::ofstream(tmp.path() / "blocker") << "x";
  env.set("APPDATA", (tmp.path() / "blocker").string());
  EXPECT_THROW(platform::ensure_data_dir(), fs::filesystem_error);
}

TEST(HomeDirs, HomeThenPasswordDatabaseAndDownloadsFallback) {
  EnvGuard env;
  TempDir tmp;
  env.set("HOME", tmp.path().string());
  EXPECT_EQ(platform::home_dir(), tmp.path());
  EXPECT_EQ(platform::downloads_dir(), tmp.path());
  fs::create_directory(tmp.path() / "Downloads");
  EXPECT_EQ(platform::downloads_dir(), tmp.path() / "Downloads");

  env.set("HOME", "");
  EXPECT_FALSE(platform::home_dir().empty());
  EXPECT_EQ(platform::home_dir(), fs::path(getpwuid(getuid())->pw_dir));
}

// A home folder that is not absolute gives no Downloads folder: never one relative to the working
// directory.
TEST(HomeDirs, NoDownloadsFolderWithoutAnAbsoluteHome) {
  EnvGuard env;
  for (const char* home : {"relative", "Downloads", ".", "./x"}) {
    SCOPED_TRACE(home);
    env.set("HOME", home);
    EXPECT_EQ(platform::downloads_dir(), fs::path());
  }
}

// A stub xdg-open first on PATH that writes its argument count and arguments, each
// followed by a NUL byte, to $KAVRO_STUB_OUT.
class OpenUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path bin = tmp_.path() / "bin";
    fs::create_directory(bin);
    fs::path stub = bin / "xdg-open";
    std::ofstream(stub) << "#!/bin/sh\n"
                           "printf '%s\\0' \"$#\" \"$@\" > \"$KAVRO_STUB_OUT.part\"\n"
                           "mv \"$KAVRO_STUB_OUT.part\" \"$KAVRO_STUB_OUT\"\n";
    fs::permissions(stub, fs::perms::owner_all);
    out_ = tmp_.path() / "argv";
    env_.set("PATH", bin.string() + ":" + std::getenv("PATH"));
    env_.set("KAVRO_STUB_OUT", out_.string());
  }

  // The recorded argv, waiting for the stub (it runs detached).
  std::vector<std::string> recorded() {
    for (int i = 0; i < 1000 && !fs::exists(out_); ++i) usleep(10000);
    std::ifstream in(out_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == '\0') {
        parts.push_back(all.substr(start, i - start));
        start = i + 1;
      }
    }
    fs::remove(out_);
    return parts;
  }

  TempDir tmp_;
  EnvGuard env_;
  fs::path out_;
};

TEST_F(OpenUrl, PassesTheAddressAsOneArgumentUnchanged) {
  for (const std::string& url :
       {std::string("https://saweria.example/kavro?a=1&b=2"),
        std::string("https://x.example/a b;c$HOME\"q\"'s'`id`|&>"), std::string("HTTPS://x.example/"),
        std::string("mailto:hello@kavro.example?subject=KAVRO Pro")}) {
    ASSERT_TRUE(platform::open_url(url)) << url;
    EXPECT_EQ(recorded(), (std::vector<std::string>{"1", url}));
  }
}

// Anything but a web or mail address is refused before any program starts: an option, a local file,
// a script, another scheme, a leading space.
TEST_F(OpenUrl, RefusesWhatIsNotAWebOrMailAddress) {
  for (const char* refused :
       {"-n", "--help", "", "http://x.example/", "file:///etc/passwd", "javascript:alert(1)",
        "ftp://x.example/", " https://x.example/", "mailto", "https"})
    EXPECT_FALSE(platform::open_url(refused)) << refused;
  usleep(200000);
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(OpenUrl, OpensFoldersAndReportsAMissingOpener) {
  fs::path folder = tmp_.path() / "Down loads; $x 'q'";
  ASSERT_TRUE(platform::open_folder(folder));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"1", folder.string()}));

  env_.set("PATH", (tmp_.path() / "nothing-here").string());
  EXPECT_FALSE(platform::open_url("https://kavro.example/"));
}

TEST(AppIconFont, IsDejaVuSansBold) {
  EXPECT_EQ(platform::app_icon_font_path(), "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
}

}  // namespace
}  // namespace kavro::test
