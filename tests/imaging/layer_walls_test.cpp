// The library's layers below the views work without forms or controls: the
// processing and input/output components reach an image control, a view's
// window and the windows of acquisition only through interfaces the views
// implement. A header of the user interface reached from those folders,
// directly or through the headers they include, would tie them to it again;
// the layers' own include folders cannot catch it, since the base layer below
// them may use forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Follows the quoted includes of the project's sources (from the root, else
// beside the including file) to the first header under a forbidden folder.
class IncludeWalk {
public:
  IncludeWalk(fs::path root, std::string forbidden) : FRoot(std::move(root)), FForbidden(std::move(forbidden)) {}

  // The files from file (relative to the root) to a forbidden header, the
  // header last; empty when none is reached. Breadth first, so the chain
  // shown is a shortest one.
  std::vector<std::string> ChainFrom(const std::string& file) {
    std::map<std::string, std::string> cameFrom{{file, ""}};
    std::vector<std::string> queue{file};
    for (size_t i = 0; i < queue.size(); ++i) {
      const std::string current = queue[i];
      for (const std::string& next : Includes(current)) {
        if (cameFrom.count(next)) continue;
        cameFrom[next] = current;
        if (next.rfind(FForbidden, 0) == 0) {
          std::vector<std::string> chain;
          for (std::string f = next; !f.empty(); f = cameFrom[f]) chain.insert(chain.begin(), f);
          return chain;
        }
        queue.push_back(next);
      }
    }
    return {};
  }

private:
  // The project files a file includes, forbidden headers kept by their name.
  const std::vector<std::string>& Includes(const std::string& file) {
    if (auto it = FIncludes.find(file); it != FIncludes.end()) return it->second;
    static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> found;
    std::ifstream in(FRoot / file);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (!std::regex_search(line, m, include)) continue;
      const std::string name = m[1];
      const std::string resolved = name.rfind(FForbidden, 0) == 0 ? name : Resolve(file, name);
      if (!resolved.empty()) found.push_back(resolved);
    }
    return FIncludes[file] = std::move(found);
  }

  std::string Resolve(const std::string& from, const std::string& name) const {
    if (fs::is_regular_file(FRoot / name)) return name;
    const fs::path beside = (fs::path(from).parent_path() / name).lexically_normal();
    return fs::is_regular_file(FRoot / beside) ? beside.generic_string() : std::string();
  }

  fs::path FRoot;
  std::string FForbidden;
  std::map<std::string, std::vector<std::string>> FIncludes;
};

std::string Joined(const std::vector<std::string>& chain) {
  std::string s;
  for (const std::string& f : chain) s += (s.empty() ? "" : " -> ") + f;
  return s;
}

TEST(LayerWalls, NoLayerBelowTheViewsReachesAUserInterfaceHeader) {
  const fs::path root = QV_SOURCE_DIR;
  IncludeWalk walk(root, "platform/ui/");
  // The walk itself finds a header of the user interface several steps away.
  const std::vector<std::string> viewChain = walk.ChainFrom("imaging/views/image_view_select.cpp");
  ASSERT_GE(viewChain.size(), 3u) << Joined(viewChain);
  EXPECT_EQ(viewChain.back().rfind("platform/ui/", 0), 0u);

  int files = 0;
  for (const char* folder : {"imaging/core", "imaging/io", "imaging/formats"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".cpp" && ext != ".inc") continue;
      ++files;
      const std::string file = entry.path().lexically_relative(root).generic_string();
      const std::vector<std::string> chain = walk.ChainFrom(file);
      EXPECT_TRUE(chain.empty()) << Joined(chain);
    }
  }
  EXPECT_GT(files, 100);
}

}  // namespace
