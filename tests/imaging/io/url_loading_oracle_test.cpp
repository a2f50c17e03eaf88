// Pictures from HTTP, HTTPS and FTP addresses, served by a Python server on
// 127.0.0.1 that the tests start (url_server.py): what loads equals Pillow's
// decode of the served bytes; what fails loads nothing and leaves Aborting set.
// No test needs the internet.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_io_log.h"
#include "imaging/formats/format_filters.h"
#include "imaging/special/special_formats.h"
#include "imaging/io/format_detect.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/url_download.h"
#include "io_test_support.h"
#include "hang_limit.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
const char* kPython = "/usr/bin/python3";

class URLLoadingOracle : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!qvtest::HavePython("PIL, pyftpdlib") ||
        !qvtest::HaveProgram("openssl"))
      return;
    folder = new qvtest::TempDir();
    const std::string f = folder->Path().string();
    if (qvtest::RunCommand("cd '" + f + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem "
                           "-days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1") != 0)
      return;
    std::string pid;
    qvtest::RunCommand(std::string(kPython) + " '" + QV_SOURCE_DIR + "/tests/imaging/io/url_server.py' '" + f + "' '" +
                           f + "/ports' >'" + f + "/server.txt' 2>&1 & echo $!",
                       &pid);
    serverPid = std::atoi(pid.c_str());
    qvtest::WaitUntil([&] {
      std::ifstream in(f + "/ports");
      int a = 0, b = 0, c = 0, d = 0;
      if (in >> a >> b >> c >> d) ports = {a, b, c, d};
      return !ports.empty();
    }, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
  }
  static void TearDownTestSuite() {
    if (serverPid > 0) qvtest::RunCommand("kill " + std::to_string(serverPid));
    serverPid = 0;
    delete folder;
    folder = nullptr;
  }
  void SetUp() override {
    if (ports.size() != 4) GTEST_SKIP() << "python3 with Pillow and pyftpdlib, and openssl, are needed";
    qvtest::EnsureImageIO();
    RegisterFormatFilters();
    RegisterSpecialFormats();
    IEURLCAFile.clear();
    io.OnFinishWork = [this](TObject*) { ++finishes; };
  }
  void TearDown() override { IEURLCAFile.clear(); }

  static std::string Http(const std::string& path) { return "http://127.0.0.1:" + std::to_string(ports[0]) + path; }
  static std::string Https(const std::string& path) { return "https://127.0.0.1:" + std::to_string(ports[1]) + path; }
  static std::string Ftp(const std::string& path) { return "ftp://127.0.0.1:" + std::to_string(ports[2]) + path; }
  static std::string File(const std::string& name) { return folder->File(name); }

  // Pillow's decode of a served file, RGB rows.
  static Bytes Pillow(const std::string& name) {
    std::string out;
    qvtest::RunCommand(std::string(kPython) +
                           " -c 'import sys; from PIL import Image; "
                           "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"RGB\").tobytes())' '" +
                           File(name) + "'",
                       &out);
    return Bytes(out.begin(), out.end());
  }
  int MaxDifferenceFrom(const std::string& name) {
    const Bytes want = Pillow(name);
    TIEBitmap& b = *io.IEBitmap();
    if (b.PixelFormat() != ie24RGB || int64_t(want.size()) != int64_t(b.Width()) * b.Height() * 3) return -1;
    int worst = 0;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        const TRGB p = b.GetPixelRGB(x, y);
        const uint8_t* w = &want[(size_t(y) * b.Width() + x) * 3];
        worst = std::max({worst, std::abs(p.r - w[0]), std::abs(p.g - w[1]), std::abs(p.b - w[2])});
      }
    return worst;
  }
  // Loads through the component as a program would: by name.
  void Load(const std::string& address) {
    io.IEBitmap()->Allocate(2, 2, ie24RGB);
    io.IEBitmap()->Fill(0x0A0B0C);
    io.LoadFile(address);
  }
  bool NothingLoaded() { return io.IEBitmap()->Width() == 2 && io.IEBitmap()->Height() == 2; }
  static std::string Requests() {
    std::ifstream in(File("requests.log"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static inline qvtest::TempDir* folder = nullptr;
  static inline std::vector<int> ports;
  static inline int serverPid = 0;
  qvtest::FilterSlotsScope slots;
  TImageLibIO io{nullptr};
  int finishes = 0;
};

TEST_F(URLLoadingOracle, PicturesWithAndWithoutLengthEqualPillowsDecode) {
  struct Case {
    std::string address;
    const char* file;
    int tolerance;
  };
  const Case cases[] = {
      {Http("/pic.png"), "pic.png", 0},       {Http("/pic.png?nolength"), "pic.png", 0},
      {Http("/pic.jpg"), "pic.jpg", 0},       {Http("/pic.jpg?nolength"), "pic.jpg", 0},
      {Http("/redirect"), "pic.png", 0},      {Http("/chain/9"), "pic.png", 0},  // 10 redirects
      {Http("/pnghtml"), "pic.png", 0},       {Http("/slow.png"), "pic.png", 0},
      {"HTTP://127.0.0.1:" + std::to_string(ports[0]) + "/pic.png", "pic.png", 0},
      {"http://" + std::string("al:s3cr:et@127.0.0.1:") + std::to_string(ports[0]) + "/auth/pic.png", "pic.png", 0},
      {Ftp("/pic.png"), "pic.png", 0},
      {"ftp://al:s3cr:et@127.0.0.1:" + std::to_string(ports[2]) + "/pic.png", "pic.png", 0},
  };
  for (const Case& c : cases) {
    finishes = 0;
    Load(c.address);
    EXPECT_FALSE(io.Aborting()) << c.address;
    EXPECT_EQ(io.IEBitmap()->Width(), 40) << c.address;
    const int d = MaxDifferenceFrom(c.file);
    EXPECT_GE(d, 0) << c.address;
    EXPECT_LE(d, c.tolerance) << c.address;
    EXPECT_EQ(finishes, 1) << c.address;
  }
}

TEST_F(URLLoadingOracle, FailuresLoadNothingAndLeaveAborting) {
  io.URLSizeLimit = 1000;
  const std::vector<std::string> cases = {
      Http("/404"),         Http("/500"),          Http("/cut.png"),  Http("/chain/10"),  // 11 redirects
      Http("/tofile"),      Http("/htmlpng"),      Http("/big"),      Http("/bignolength"),
      Http("/auth/pic.png"),  // no credentials
      "http://al:wrong@127.0.0.1:" + std::to_string(ports[0]) + "/auth/pic.png",
      "http://al@127.0.0.1:" + std::to_string(ports[0]) + "/pic.png",  // a user without ":" never connects
      "http://127.0.0.1:" + std::to_string(ports[0]),                   // no path
      "http://127.0.0.1:70000/pic.png",                                  // no such port
      Ftp("/missing.png"),
  };
  SetIOLogFileName(File("io.log"));
  for (const std::string& address : cases) {
    Load(address);
    EXPECT_TRUE(io.Aborting()) << address;
    EXPECT_TRUE(NothingLoaded()) << address;
  }
  SetIOLogFileName("");
  // Each download failure says why in the log.
  std::ifstream log(File("io.log"));
  std::stringstream s;
  s << log.rdbuf();
  EXPECT_NE(s.str().find("HTTP status 404"), std::string::npos);
  EXPECT_NE(s.str().find("size limit"), std::string::npos);
  EXPECT_NE(s.str().find("port outside"), std::string::npos);
}

TEST_F(URLLoadingOracle, HttpsIsRefusedUntilItsCertificateAuthorityIsNamed) {
  Load(Https("/pic.png"));
  EXPECT_TRUE(io.Aborting());
  EXPECT_TRUE(NothingLoaded());
  IEURLCAFile = File("cert.pem");
  Load(Https("/pic.png"));
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(MaxDifferenceFrom("pic.png"), 0);
}

TEST_F(URLLoadingOracle, TheProxySeesItsCredentialsAndTheOriginNone) {
  io.ProxyAddress = "127.0.0.1:" + std::to_string(ports[3]);
  io.ProxyUser = "pu";
  io.ProxyPassword = "pp";
  Load(Http("/pic.png?viaproxy"));
  io.ProxyAddress.clear();
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.IEBitmap()->Width(), 40);
  const std::string log = Requests();
  // "cHU6cHA=" is "pu:pp".
  EXPECT_NE(log.find("proxy http://127.0.0.1:" + std::to_string(ports[0]) + "/pic.png?viaproxy - Basic cHU6cHA="),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("http /pic.png?viaproxy - -"), std::string::npos) << log;
}

TEST_F(URLLoadingOracle, AnAbortMidwayLoadsNothing) {
  std::atomic<bool> started{false};
  io.OnProgress = [&](TObject*, int) { started = true; };
  std::thread aborter([&] {
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    io.SetAborting(true);
  });
  Load(Http("/endless"));
  aborter.join();
  EXPECT_TRUE(io.Aborting());
  EXPECT_TRUE(NothingLoaded());
}

TEST_F(URLLoadingOracle, AnAsynchronousComponentLoadsOnAWorker) {
  TIEBitmap bitmap;
  TImageLibIO async(nullptr);
  async.AttachBitmap(&bitmap);
  async.Asynchronous = true;
  async.LoadFile(Http("/slow.png"));
  async.WaitThreads(false);
  EXPECT_FALSE(async.Aborting());
  EXPECT_EQ(bitmap.Width(), 40);
}

// The split of an address, without any server.
TEST(URLSplit, PartsPortsAndRefusals) {
  struct Case {
    const char* address;
    bool ok;
    const char* host;
    int port;
    const char* path;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"http://example.test/a/b.png", true, "example.test", 80, "/a/b.png", "", ""},
      {"HTTPS://example.test/x", true, "example.test", 443, "/x", "", ""},
      {"ftp://example.test/p.png", true, "example.test", 21, "/p.png", "", ""},
      {"http://example.test:8080/p", true, "example.test", 8080, "/p", "", ""},
      {"https://example.test:abc/p", true, "example.test", 80, "/p", "", ""},  // not a number: 80
      {"ftp://u:p:w@example.test:2121/p", true, "example.test", 2121, "/p", "u", "p:w"},
      {"http://u:@example.test/p", true, "example.test", 80, "/p", "u", ""},
      {"http://u@example.test/p", false, "", 0, "", "", ""},
      {"http://u@example.test:1/p", false, "", 0, "", "", ""},
      {"http://example.test", false, "", 0, "", "", ""},
      {"http://example.test:0/p", false, "", 0, "", "", ""},
      {"http://example.test:65536/p", false, "", 0, "", "", ""},
      {"http://example.test:-1/p", false, "", 0, "", "", ""},
      {"http:///p", false, "", 0, "", "", ""},
      {"file:///etc/passwd", false, "", 0, "", "", ""},
      {"gopher://example.test/", false, "", 0, "", "", ""},
  };
  for (const Case& c : cases) {
    TIEURLParts parts;
    std::string why;
    ASSERT_EQ(SplitURL(c.address, parts, why), c.ok) << c.address << " " << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(parts.Host, c.host) << c.address;
    EXPECT_EQ(parts.Port, c.port) << c.address;
    EXPECT_EQ(parts.Path, c.path) << c.address;
    EXPECT_EQ(parts.User, c.user) << c.address;
    EXPECT_EQ(parts.Password, c.password) << c.address;
  }
}

}  // namespace
