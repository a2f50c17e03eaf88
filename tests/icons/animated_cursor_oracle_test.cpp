// What TAnimatedCursor writes, judged by a Python RIFF walk, icotool and
// gdk-pixbuf; the GIF of TAniCursorImage judged by Pillow.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "ani_test_util.h"
#include "icons/ani_cursor_image.h"
#include "icons/animated_cursor.h"
#include "icons/sub_icon_render.h"
#include "pictures/png/png_image.h"
#include "test_support.h"

using namespace anitest;

namespace {

// Looks only at this fixed interpreter path, so a python3 found elsewhere on PATH still makes the
// Python-checked tests skip.
bool HaveSystemPython() { return std::filesystem::exists("/usr/bin/python3"); }

// Every call writes its script to the same walk.py in the temp dir, so each run replaces the last
// script. It returns the interpreter's exit code, and a failed assert in the script shows as
// nonzero with the traceback in out.
int RunPython(const qvtest::TempDir& dir, const std::string& script, std::string* out) {
  const std::string path = dir.File("walk.py");
  qvtest::WriteFileBytes(path, std::vector<uint8_t>(script.begin(), script.end()));
  return qvtest::RunCommand("/usr/bin/python3 " + path, out);
}

// Builds an INFO list, a header of 2 frames and 4 steps at rate 10 with flags 3, rate and seq
// chunks, and two frames: a 32x32 frame with hotspot 3,5 and a 16x16 frame with hotspot 7,9.
void TwoFrames(TAnimatedCursor& c) {
  const std::vector<uint8_t> bytes =
      Riff({Info("Spin", "Quorvane tests"), Anih(2, 4, 10, 3), Chunk{"rate", Words({6, 12, 6, 1})},
            Chunk{"seq ", Words({0, 1, 0, 1})}, Frames({CursorFrame(0x12, 3, 5), CursorFrame(0x34, 7, 9, 16)})});
  TCustomMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  c.LoadFromStream(s);
}

TEST(AnimatedCursorOracle, WrittenFileWalksAsRiffAndItsFramesListWithTheirHotspots) {
  if (!HaveSystemPython()) GTEST_SKIP() << "python3 is not installed";
  qvtest::TempDir dir;
  TAnimatedCursor c;
  TwoFrames(c);
  c.SaveToFile(dir.File("out.ani"));
  std::string out;
  // The walk checks the RIFF size against the file length and recurses into each LIST past its
  // 4-byte type. It steps over odd chunks by their pad byte and writes each icon chunk's body out
  // as frame0.cur, frame1.cur and so on for icotool.
  ASSERT_EQ(RunPython(dir, R"(
import struct
d = open(')" + dir.File("out.ani") + R"(', 'rb').read()
assert d[:4] == b'RIFF' and d[8:12] == b'ACON'
assert struct.unpack('<I', d[4:8])[0] == len(d) - 8, 'RIFF size'
def walk(a, b, depth):
    while a < b:
        cid = d[a:a+4]; n = struct.unpack('<I', d[a+4:a+8])[0]
        print('  ' * depth + cid.decode('latin1'), n)
        if cid == b'LIST':
            print('  ' * depth + ' ' + d[a+8:a+12].decode('latin1'))
            walk(a + 12, a + 8 + n, depth + 1)
        elif cid == b'icon':
            open(')" + dir.File("frame") + R"(%d.cur' % walk.frames, 'wb').write(d[a+8:a+8+n])
            walk.frames += 1
        a += 8 + n + (n & 1)
    assert a == b, 'chunks end where their list ends'
walk.frames = 0
walk(12, len(d), 0)
)",
                      &out),
            0)
      << out;
  // 42 is 4 for "INFO", plus INAM's 8+5 ("Spin" and its zero) and 1 pad byte, plus IART's 8+15 and
  // 1 pad: 4+14+24.
  EXPECT_NE(out.find("LIST 42\n INFO\n  INAM 5\n  IART 15\n"), std::string::npos) << out;
  // Four steps of 4 bytes each. The rate chunk stays too, since the rates 6,12,6,1 are not all
  // equal.
  EXPECT_NE(out.find("seq  16"), std::string::npos) << out;
  EXPECT_NE(out.find("rate 16"), std::string::npos) << out;
  // The RIFF walk has already passed by now; only the per-frame check needs icotool.
  if (!qvtest::HaveProgram("icotool")) GTEST_SKIP() << "icoutils is not installed";
  std::string l0, l1;
  qvtest::RunCommand("icotool -l " + dir.File("frame0.cur"), &l0);
  qvtest::RunCommand("icotool -l " + dir.File("frame1.cur"), &l1);
  // The frames keep their own sizes and hotspots after the round trip; the 16x16 second frame is
  // not scaled to the first.
  EXPECT_EQ(l0, "--cursor --index=1 --width=32 --height=32 --bit-depth=4 --palette-size=16 --hotspot-x=3 --hotspot-y=5\n");
  EXPECT_EQ(l1, "--cursor --index=1 --width=16 --height=16 --bit-depth=4 --palette-size=16 --hotspot-x=7 --hotspot-y=9\n");
}

TEST(AnimatedCursorOracle, GdkPixbufDrawsTheFirstFrameAsWeHoldIt) {
  if (!qvtest::HaveProgram("gdk-pixbuf-thumbnailer")) GTEST_SKIP() << "libgdk-pixbuf2.0-bin is not installed";
  qvtest::TempDir dir;
  TAnimatedCursor c;
  TwoFrames(c);
  c.SaveToFile(dir.File("out.ani"));
  // -s 32 matches the first frame's size, so the thumbnail can be compared pixel for pixel without
  // scaling.
  ASSERT_EQ(qvtest::RunCommand("gdk-pixbuf-thumbnailer -s 32 " + dir.File("out.ani") + " " + dir.File("t.png")), 0);
  TPNGImage png;
  png.LoadFromFile(dir.File("t.png"));
  TBitmap theirs;
  theirs.Assign(&png);
  theirs.SetPixelFormat(pf24bit);
  TBitmap ours;
  ExtractBitmaps(*c.GetFrameImage(0), nullptr, &ours, kNoBackground, nullptr);
  ours.SetPixelFormat(pf24bit);
  // Sampling below reads up to x=30 and y=30, so both bitmaps must be at least 32 wide.
  ASSERT_EQ(theirs.Width(), 32);
  for (int y = 0; y < 32; y += 5)
    for (int x = 0; x < 32; x += 3)
      EXPECT_EQ(theirs.Canvas()->Pixels(x, y), ours.Canvas()->Pixels(x, y)) << x << "," << y;
}

// The cursor files with neither a header nor a frame that we refuse are
// refused by gdk-pixbuf too; the sound file they were made from it reads.
TEST(AnimatedCursorOracle, GdkPixbufRefusesTheFilesWithNeitherHeaderNorFrame) {
  if (!qvtest::HaveProgram("gdk-pixbuf-thumbnailer")) GTEST_SKIP() << "libgdk-pixbuf2.0-bin is not installed";
  qvtest::TempDir dir;
  // Writes to the same in.ani and t.png on every call and counts only a zero exit as read; stderr
  // is dropped because refusals are expected here.
  auto theyRead = [&](const std::vector<uint8_t>& bytes) {
    qvtest::WriteFileBytes(dir.File("in.ani"), bytes);
    return qvtest::RunCommand("gdk-pixbuf-thumbnailer -s 32 " + dir.File("in.ani") + " " + dir.File("t.png") +
                              " 2>/dev/null") == 0;
  };
  // The undamaged file must be read first; otherwise a refusal in the loop would prove nothing
  // about the damage.
  ASSERT_TRUE(theyRead(TwoFrameAni()));
  for (const DamagedAni& c : DamagedAnis()) {
    EXPECT_FALSE(theyRead(c.bytes)) << c.name;
    TAnimatedCursor ours;
    TCustomMemoryStream s(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    // Our loader must refuse each file with an exception, not load it as a cursor of no frames.
    EXPECT_THROW(ours.LoadFromStream(s), EInvalidGraphic) << c.name;
  }
}

bool HaveGdkPixbufForPython() {
  // Needs both the interpreter and the GdkPixbuf introspection bindings, because the step-by-step
  // test drives the animation iterator from Python.
  return HaveSystemPython() &&
         qvtest::RunCommand("/usr/bin/python3 -c 'import gi; gi.require_version(\"GdkPixbuf\", \"2.0\"); "
                            "from gi.repository import GdkPixbuf' 2>/dev/null") == 0;
}

// gdk-pixbuf plays an appended cursor step for step: each step shows the
// picture the appended cursor's own step showed, whatever order its steps
// first show its frames in, appended to an empty cursor and to a full one.
TEST(AnimatedCursorOracle, GdkPixbufPlaysAppendedCursorsStepForStep) {
  if (!HaveGdkPixbufForPython()) GTEST_SKIP() << "python3-gi or gir1.2-gdkpixbuf-2.0 is not installed";
  qvtest::TempDir dir;
  // The lists cover identity, reversed, a repeated frame and a gap that never shows frame 1. Every
  // index stays below the three frames loaded into other.
  const std::vector<std::vector<uint32_t>> stepLists = {{0, 1, 2}, {2, 1, 0}, {1, 1, 0, 2}, {2, 0}};
  for (const std::vector<uint32_t>& steps : stepLists)
    for (const bool full : {false, true}) {
      // Labels failures with only the first two steps and whether the target cursor already held
      // frames.
      const std::string what = std::to_string(steps[0]) + "," + std::to_string(steps[1]) + (full ? " full" : " empty");
      auto load = [](TAnimatedCursor& c, const std::vector<uint8_t>& bytes) {
        TCustomMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
        c.LoadFromStream(s);
      };
      auto other = std::make_unique<TAnimatedCursor>();
      load(*other, Riff({Anih(3, uint32_t(steps.size()), 6, 3), Chunk{"seq ", Words(steps)},
                         Frames({CursorFrame(0x12, 0, 0), CursorFrame(0x34, 0, 0), CursorFrame(0x56, 0, 0)})}));
      TAnimatedCursor c;
      // In the full case, the appended steps must land after two existing identity steps.
      if (full)
        load(c, Riff({Anih(2, 2, 6, 3), Frames({CursorFrame(0x78, 0, 0), CursorFrame(0x9A, 0, 0)})}));
      // The expected pictures are taken before AppendCursor, because other is moved away there.
      // The order is c's steps, then other's, which is the order the combined file should play.
      std::vector<std::unique_ptr<TBitmap>> want;
      for (TAnimatedCursor* from : {&c, other.get()})
        for (int s = 0; s < from->GetStepCount(); ++s) {
          want.push_back(std::make_unique<TBitmap>());
          ExtractBitmaps(*from->GetStepImage(s), nullptr, want.back().get(), kNoBackground, nullptr);
        }
      c.AppendCursor(std::move(other));
      c.SaveToFile(dir.File("out.ani"));
      std::string out;
      // The script advances the iterator by each frame's own delay (milliseconds times 1000 into
      // microseconds) and saves exactly want.size() steps. This tests the order and timing the
      // file encodes, not only its frames.
      ASSERT_EQ(RunPython(dir, R"(
import gi
gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf, GLib
anim = GdkPixbuf.PixbufAnimation.new_from_file(')" + dir.File("out.ani") + R"(')
t = GLib.TimeVal()
it = anim.get_iter(t)
for s in range()" + std::to_string(want.size()) + R"():
    it.get_pixbuf().savev(')" + dir.File("step") + R"(%d.png' % s, 'png', [], [])
    t.tv_usec += it.get_delay_time() * 1000
    it.advance(t)
)",
                          &out),
                0)
          << out;
      for (size_t s = 0; s < want.size(); ++s) {
        TPNGImage png;
        png.LoadFromFile(dir.File("step" + std::to_string(s) + ".png"));
        TBitmap theirs;
        theirs.Assign(&png);
        theirs.SetPixelFormat(pf24bit);
        TBitmap& ours = *want[s];
        ours.SetPixelFormat(pf24bit);
        // Stops this step on a size mismatch, since the loop below walks theirs' width and height.
        ASSERT_EQ(theirs.Width(), ours.Width()) << what << " step " << s;
        int differ = 0;
        for (int y = 0; y < theirs.Height(); ++y)
          for (int x = 0; x < theirs.Width(); ++x) differ += theirs.Canvas()->Pixels(x, y) != ours.Canvas()->Pixels(x, y);
        EXPECT_EQ(differ, 0) << what << " step " << s;
      }
    }
}

TEST(AnimatedCursorOracle, PillowSeesFourFramesWithTheirDurationsLoopAndDisposal) {
  if (!HaveSystemPython() || !qvtest::HavePython("PIL.Image"))
    GTEST_SKIP() << "Pillow is not installed";
  qvtest::TempDir dir;
  TAnimatedCursor c;
  TwoFrames(c);
  TMemoryStream ani;
  c.SaveToStream(ani);
  // The save left the position at the end, so it must rewind before reading back.
  ani.SetPosition(0);
  TAniCursorImage image;
  image.LoadFromStream(ani);
  image.SaveToFile(dir.File("out.gif"));
  std::string out;
  ASSERT_EQ(RunPython(dir, R"(
from PIL import Image
im = Image.open(')" + dir.File("out.gif") + R"(')
print(im.n_frames, im.info.get('loop'))
for i in range(im.n_frames):
    im.seek(i)
    print(im.info['duration'], im.disposal_method, im.size)
)",
                      &out),
            0)
      << out;
  // There is one GIF frame per step, and a loop count of 0. Pillow reports milliseconds: rates
  // 6,12,6,1 become 100,200,100,20. Steps 1 and 3 show the 16x16 frame but still come out at
  // 32x32.
  EXPECT_EQ(out, "4 0\n100 2 (32, 32)\n200 2 (32, 32)\n100 2 (32, 32)\n20 2 (32, 32)\n");
}

}  // namespace
