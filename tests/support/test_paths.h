#pragma once
// Where the tests find the checkout, the build and the programs they run.
// The build names them in one small generated source per test program, and
// every test file is compiled with the same definitions in any clone
// (QV_SOURCE_DIR stands for ::qv_test_paths::kSourceDir and so on), so ccache
// shares the test objects between clones in other folders. The header is read
// before each file (-include), so the names resolve even inside the batches'
// namespaces.
namespace qv_test_paths {
extern const char kSourceDir[];
extern const char kFixturesDir[];
extern const char kBinaryDir[];
extern const char kUemfMetafiles[];
extern const char kProgram[];
extern const char kCmakeCommand[];
extern const char kLibrawProbe[];
}  // namespace qv_test_paths
