#include "librarystore/objects/KLCollection.h"

#include <QSet>

namespace velmora {

std::vector<KLCollectionPtr> KLOrderedRecursiveChildCollections(KLCollectionList &list)
{
  // Iterative, with a visited set: a cycle is cut where it closes, every folder is entered once, and a deep tree
  // from a damaged database cannot exhaust the stack.
  struct Frame
  {
    std::vector<KLCollectionPtr> children;
    size_t next = 0;
  };
  std::vector<KLCollectionPtr> collections;
  QSet<const void *> visited{&list};
  std::vector<Frame> stack;
  stack.push_back(Frame{list.childCollections()});
  while (!stack.empty()) {
    Frame &frame = stack.back();
    if (frame.next == frame.children.size()) {
      stack.pop_back();
      continue;
    }
    KLCollectionPtr child = frame.children[frame.next++];
    if (!child)
      continue;
    KLCollectionList *childList = child->asCollectionList();
    if (childList && visited.contains(childList))
      continue;
    collections.push_back(child);
    if (childList) {
      visited.insert(childList);
      stack.push_back(Frame{childList->childCollections()});
    }
  }
  return collections;
}

} // namespace velmora
