/*
 * Builds small source trees in a fresh temporary folder for each test and runs a manifest text
 * through readLayerManifest and checkLayers. The violations are formatted as file:line: message
 * and compared with the expected lines. The cases cover undeclared library includes, folder
 * circles inside one library, declarations that clear a report, and a manifest line of unknown
 * form.
 */
#include "tests/layers/LayerCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace velmora;

namespace {

// A small tree of libraries written into a temporary folder.
class LayerTree : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "layers-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern holds the created folder's path afterwards.
    // If it fails, the test stops.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  // Runs even when a check has failed, so no tree is left behind.
  void TearDown() override { std::filesystem::remove_all(root); }

  void write(const std::string &path, const std::string &text)
  {
    std::filesystem::create_directories((root / path).parent_path());
    // Parent folders are created first. Writing an existing path replaces its text, which the
    // circle test uses to break its circle.
    std::ofstream(root / path) << text;
  }

  std::vector<std::string> check(const std::string &manifestText)
  {
    std::istringstream in(manifestText);
    std::string problem;
    const std::optional<LayerManifest> manifest = readLayerManifest(in, &problem);
    // A refused manifest fails the test and yields no violations.
    EXPECT_TRUE(manifest) << problem;
    std::vector<std::string> lines;
    if (manifest)
      for (const LayerViolation &violation : checkLayers(*manifest, root))
        lines.push_back(violation.file + ":" + std::to_string(violation.line) + ": " + violation.message);
    return lines;
  }

  std::filesystem::path root;
};

} // namespace

TEST_F(LayerTree, IncludesOfUndeclaredLibrariesAreListedWithTheirLine)
{
  write("base/Base.h", "#pragma once\n");
  write("base/Base.cpp", "#include \"base/Base.h\"\n#include \"upper/Upper.h\"\n#include <vector>\n");
  write("upper/Upper.h", "#pragma once\n#include \"base/Base.h\"\n");
  // The spaced-out local include resolves beside its file to upper/Local.h. That file is unlisted,
  // but its folder is listed only by Upper, so it counts as Upper's own and is not reported.
  write("upper/Upper.cpp", "#include \"upper/Upper.h\"\n  #  include \"Local.h\"\n");
  write("upper/Local.h", "#pragma once\n");
  write("tool/Tool.h", "#pragma once\n");
  // tool/Tool.h lies in a folder no library lists, and missing/Generated.h does not exist, so
  // neither include is checked.
  write("upper/Tooled.cpp", "#include \"tool/Tool.h\"\n#include \"missing/Generated.h\"\n");
  // Qt6::Core is not a library of the manifest, so declaring it has no effect.
  const std::string manifest = "library\tBase\t\n"
                               "library\tUpper\tBase;Qt6::Core\n"
                               "source\tBase\tbase/Base.h\nsource\tBase\tbase/Base.cpp\n"
                               "source\tUpper\tupper/Upper.h\nsource\tUpper\tupper/Upper.cpp\n"
                               "source\tUpper\tupper/Tooled.cpp\n";
  // Upper may use Base; Base may not use Upper. A local include resolves beside its file and belongs to the
  // folder's library; files of no library and files that do not exist are not checked.
  EXPECT_EQ(check(manifest),
            std::vector<std::string>{"base/Base.cpp:2: Base includes upper/Upper.h of Upper, a library it does not "
                                     "declare (LIBS, PRIVATE_LIBS or LAYER_LIBS of velmora_library)"});

  // Declared: nothing to report.
  EXPECT_TRUE(check(manifest + "library\tBase\tUpper\n").empty());
}

TEST_F(LayerTree, FoldersOfOneLibraryMustNotIncludeEachOtherInACircle)
{
  write("lib/core/Error.h", "#pragma once\n");
  write("lib/core/Error.cpp", "#include \"lib/core/Error.h\"\n#include \"lib/texts/Bundle.h\"\n");
  write("lib/texts/Bundle.h", "#pragma once\n#include \"lib/core/Error.h\"\n");
  write("lib/texts/Bundle.cpp", "#include \"lib/texts/Bundle.h\"\n");
  // lib/upper includes both folders of the circle, but nothing includes it back, so it stays
  // outside the circle's component.
  write("lib/upper/Upper.cpp", "#include \"lib/texts/Bundle.h\"\n#include \"lib/core/Error.h\"\n");
  const std::string manifest = "library\tLib\t\n"
                               "source\tLib\tlib/core/Error.h\nsource\tLib\tlib/core/Error.cpp\n"
                               "source\tLib\tlib/texts/Bundle.h\nsource\tLib\tlib/texts/Bundle.cpp\n"
                               "source\tLib\tlib/upper/Upper.cpp\n";
  // Both edges of the circle are named; the folder above it, which only reaches down, is not.
  EXPECT_EQ(check(manifest), (std::vector<std::string>{
                                 "lib/core/Error.cpp:2: lib/core includes lib/texts/Bundle.h, but lib/texts reaches "
                                 "back: the folders lib/core, lib/texts of Lib include each other in a circle",
                                 "lib/texts/Bundle.h:2: lib/texts includes lib/core/Error.h, but lib/core reaches "
                                 "back: the folders lib/core, lib/texts of Lib include each other in a circle"}));

  // With one direction gone, the two folders fall into separate components.
  write("lib/core/Error.cpp", "#include \"lib/core/Error.h\"\n");
  EXPECT_TRUE(check(manifest).empty());
}

TEST_F(LayerTree, ADamagedManifestIsRefused)
{
  // The second line has one field, so reading stops there.
  std::istringstream in("library\tA\t\nsomething else\n");
  std::string problem;
  EXPECT_FALSE(readLayerManifest(in, &problem));
  EXPECT_EQ(problem, "line 2 is neither a library nor a source: something else");
}
