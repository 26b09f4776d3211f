/*
 * Reads the tab-separated layer manifest into each library's declared uses and source list. It
 * then scans every listed source for quoted includes that name an existing file and checks each
 * against the manifest. Two kinds of break are reported: an include into a library the including
 * one does not declare, and an include between folders of one library that lie on a common cycle
 * of that library's folder graph. An included file belongs to the library listing it; otherwise it
 * belongs to the only library listing files in its folder. Violations are sorted by file, line and
 * message so that the output is stable.
 */
#include "tests/layers/LayerCheck.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <istream>
#include <regex>

namespace velmora {

namespace {

// Every field, empty ones (also a last one) included.
std::vector<std::string> split(const std::string &text, char separator)
{
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  // For example, "a\tb\t" gives a, b and an empty last field, and an empty text gives one empty
  // field.
  for (;;) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos)
      return parts;
    start = end + 1;
  }
}

std::string folderOf(const std::string &path)
{
  const auto slash = path.rfind('/');
  // A path without a slash belongs to the empty root folder.
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

struct Include
{
  int line;
  std::string target; // resolved, relative to the root
};

// The quoted includes of a file that name a file of the tree: root-relative first (the project's form), then
// relative to the including file's folder.
std::vector<Include> includesOf(const std::filesystem::path &root, const std::string &file)
{
  // Only quoted includes match, with any spaces around the hash. Angle-bracket includes are
  // ignored.
  static const std::regex pattern(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> includes;
  // A file that cannot be opened yields no lines, and so no includes.
  std::ifstream in(root / file);
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    std::smatch match;
    if (!std::regex_search(text, match, pattern))
      continue;
    const std::string name = match[1].str();
    // The first candidate that exists wins. Normalising turns lib/a/../x.h into lib/x.h, so the
    // target matches manifest paths. An include that names no existing file is dropped.
    for (const std::filesystem::path &candidate :
         {std::filesystem::path(name), std::filesystem::path(folderOf(file)) / name}) {
      std::error_code error;
      if (std::filesystem::is_regular_file(root / candidate, error)) {
        includes.push_back({number, candidate.lexically_normal().generic_string()});
        break;
      }
    }
  }
  return includes;
}

// Strongly connected components of a directed graph (Tarjan, iterative): the component number of each node.
std::map<std::string, int> components(const std::map<std::string, std::set<std::string>> &edges)
{
  // index gives each node's visiting order. low gives the smallest index reachable through nodes
  // still on the stack.
  std::map<std::string, int> index, low, component;
  std::vector<std::string> stack;
  std::set<std::string> onStack;
  int next = 0, count = 0;
  for (const auto &[start, unused] : edges) {
    if (index.count(start))
      continue;
    // Each frame: the node and the position of the next successor to visit.
    std::vector<std::pair<std::string, std::set<std::string>::const_iterator>> frames;
    auto enter = [&](const std::string &node) {
      index[node] = low[node] = next++;
      stack.push_back(node);
      onStack.insert(node);
      // edges.at throws for a node that is not a key, so every successor must also be listed as a
      // node.
      frames.emplace_back(node, edges.at(node).cbegin());
    };
    enter(start);
    while (!frames.empty()) {
      // node and it refer into frames.back(). enter may reallocate frames, so neither is used
      // after it in this pass.
      auto &[node, it] = frames.back();
      if (it != edges.at(node).cend()) {
        const std::string successor = *it++;
        if (!index.count(successor))
          enter(successor);
        else if (onStack.count(successor))
          low[node] = std::min(low[node], index[successor]);
        continue;
      }
      // The name is copied because node refers into the frame popped next.
      const std::string finished = node;
      frames.pop_back();
      if (!frames.empty())
        low[frames.back().first] = std::min(low[frames.back().first], low[finished]);
      // For a → b and b → a, b finishes first with low 0 and index 1 and pops nothing. a then pops
      // b and itself into component 0.
      if (low[finished] == index[finished]) {
        std::string member;
        do {
          member = stack.back();
          stack.pop_back();
          onStack.erase(member);
          component[member] = count;
        } while (member != finished);
        ++count;
      }
    }
  }
  return component;
}

} // namespace

std::optional<LayerManifest> readLayerManifest(std::istream &in, std::string *problem)
{
  LayerManifest manifest;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Blank lines are skipped, so they never count as damage.
    if (line.empty())
      continue;
    const std::vector<std::string> fields = split(line, '\t');
    if (fields.size() == 3 && fields[0] == "library") {
      // operator[] records the library even when its use list is empty. Repeated library lines
      // merge their uses.
      std::set<std::string> &uses = manifest.uses[fields[1]];
      for (const std::string &used : split(fields[2], ';'))
        if (!used.empty())
          uses.insert(used);
    } else if (fields.size() == 3 && fields[0] == "source") {
      // Repeated source lines are kept as repeated entries.
      manifest.sources[fields[1]].push_back(fields[2]);
    } else {
      if (problem)
        *problem = "line " + std::to_string(number) + " is neither a library nor a source: " + line;
      // A line of three fields with an unknown first word also ends the read here.
      return std::nullopt;
    }
  }
  return manifest;
}

std::vector<LayerViolation> checkLayers(const LayerManifest &manifest, const std::filesystem::path &root)
{
  // Owners: of each listed file, and of each folder all of whose listed files belong to one library.
  std::map<std::string, std::string> fileOwner;
  std::map<std::string, std::set<std::string>> folderOwners;
  for (const auto &[library, files] : manifest.sources) {
    for (const std::string &file : files) {
      // A file listed by two libraries goes to the later one in map order, which is alphabetical.
      fileOwner[file] = library;
      folderOwners[folderOf(file)].insert(library);
    }
  }
  auto ownerOf = [&](const std::string &file) -> std::string {
    if (const auto it = fileOwner.find(file); it != fileOwner.end())
      return it->second;
    // The folder fallback applies only when exactly one library lists files there. A folder shared
    // by libraries gives unlisted files no owner.
    if (const auto it = folderOwners.find(folderOf(file)); it != folderOwners.end() && it->second.size() == 1)
      return *it->second.begin();
    return {};
  };

  std::vector<LayerViolation> violations;
  for (const auto &[library, files] : manifest.sources) {
    // A library with sources but no library line declares nothing, so every include it makes into
    // another library is reported.
    const auto declared = manifest.uses.find(library);
    struct Edge
    {
      std::string file;
      int line;
      std::string target;
    };
    std::map<std::pair<std::string, std::string>, std::vector<Edge>> folderEdges;
    std::map<std::string, std::set<std::string>> graph;
    for (const std::string &file : files) {
      // This makes every folder of the library a node, even one without edges.
      graph[folderOf(file)];
      for (const Include &include : includesOf(root, file)) {
        const std::string owner = ownerOf(include.target);
        if (owner.empty())
          continue;
        // An include into another library is only checked against the declarations. It never
        // enters the folder graph.
        if (owner != library) {
          if (declared == manifest.uses.end() || !declared->second.count(owner))
            violations.push_back({file, include.line,
                                  library + " includes " + include.target + " of " + owner +
                                      ", a library it does not declare (LIBS, PRIVATE_LIBS or LAYER_LIBS of "
                                      "velmora_library)"});
          continue;
        }
        const std::string from = folderOf(file), to = folderOf(include.target);
        if (from == to)
          continue;
        graph[from].insert(to);
        // The target is made a node because components() calls edges.at on every successor.
        graph[to];
        // Each include site is kept, so every include along a circle edge gets its own report.
        folderEdges[{from, to}].push_back({file, include.line, include.target});
      }
    }
    const std::map<std::string, int> component = components(graph);
    std::map<int, std::vector<std::string>> members;
    for (const auto &[folder, number] : component)
      members[number].push_back(folder);
    for (const auto &[edge, sites] : folderEdges) {
      // An edge whose two ends share a component lies on a cycle. Edges between components point
      // one way only.
      const int number = component.at(edge.first);
      if (number != component.at(edge.second))
        continue;
      std::string circle;
      for (const std::string &folder : members[number])
        circle += (circle.empty() ? "" : ", ") + folder;
      for (const Edge &site : sites)
        violations.push_back({site.file, site.line,
                              edge.first + " includes " + site.target + ", but " + edge.second +
                                  " reaches back: the folders " + circle + " of " + library +
                                  " include each other in a circle"});
    }
  }
  // The message breaks ties, which keeps the order fixed when one line has several reports.
  std::sort(violations.begin(), violations.end(), [](const LayerViolation &a, const LayerViolation &b) {
    return std::tie(a.file, a.line, a.message) < std::tie(b.file, b.line, b.message);
  });
  return violations;
}

} // namespace velmora
