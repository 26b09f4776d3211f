#pragma once

#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora {

// What the build declares about its libraries (written by velmora_library() at configure time, see
// cmake/Velmora.cmake): each library's source files, relative to the repository root, and the libraries of ours it
// declares it may use.
struct LayerManifest
{
  std::map<std::string, std::set<std::string>> uses;
  std::map<std::string, std::vector<std::string>> sources;
};

// Reads the manifest's lines: "library\t<name>\t<used;libraries>" and "source\t<name>\t<path>". nullopt and the
// reason for a line of another form.
std::optional<LayerManifest> readLayerManifest(std::istream &in, std::string *problem);

struct LayerViolation
{
  std::string file; // relative to the root
  int line = 0;
  std::string message;
};

// Every quoted #include of every source file that crosses into a library the including one does not declare, or
// into a folder of the same library that reaches back to the including folder (folders of one library form no
// circle). An included file belongs to the library that lists it, else to the library that lists every file of its
// folder; files of no library (programs, tests, generated files) are not checked.
std::vector<LayerViolation> checkLayers(const LayerManifest &manifest, const std::filesystem::path &root);

} // namespace velmora
