// Checks that every library of the build includes only the libraries it declares and that the folders of one
// library include each other without circles. Run by CTest with the manifest the configure step writes and the
// repository root.

#include "tests/layers/LayerCheck.h"

#include <fstream>
#include <iostream>

int main(int argc, char **argv)
{
  using namespace velmora;
  if (argc != 3) {
    std::cerr << "usage: velmora-check-layers <layer manifest> <repository root>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read the layer manifest " << argv[1] << "\n";
    return 2;
  }
  std::string problem;
  const std::optional<LayerManifest> manifest = readLayerManifest(in, &problem);
  if (!manifest) {
    std::cerr << "the layer manifest is damaged: " << problem << "\n";
    return 2;
  }
  const std::vector<LayerViolation> violations = checkLayers(*manifest, argv[2]);
  for (const LayerViolation &violation : violations)
    std::cout << violation.file << ":" << violation.line << ": " << violation.message << "\n";
  std::size_t files = 0;
  for (const auto &[library, sources] : manifest->sources)
    files += sources.size();
  std::cout << manifest->sources.size() << " libraries, " << files << " files: " << violations.size()
            << " include(s) break the layers\n";
  return violations.empty() ? 0 : 1;
}
