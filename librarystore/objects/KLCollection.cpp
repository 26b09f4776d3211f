#include "librarystore/objects/KLCollection.h"

#include <QSet>

namespace velmora {

std::vector<KLCollectionPtr> KLOrderedRecursiveChildCollections(KLCollectionList &list)
{
  // Iterative post-order with a visited set: a cycle is cut where it closes, every folder is entered once, and a
  // deep tree from a damaged database cannot exhaust the stack. A folder is appended when its frame is done.
  struct Frame
  {
    KLCollectionPtr folder; // none for the list the walk started from
    std::vector<KLCollectionPtr> children;
    size_t next = 0;
  };
  std::vector<KLCollectionPtr> collections;
  QSet<const void *> visited{&list};
  std::vector<Frame> stack;
  stack.push_back(Frame{nullptr, list.childCollections()});
  while (!stack.empty()) {
    Frame &frame = stack.back();
    if (frame.next == frame.children.size()) {
      if (frame.folder)
        collections.push_back(std::move(frame.folder));
      stack.pop_back();
      continue;
    }
    KLCollectionPtr child = frame.children[frame.next++];
    if (!child)
      continue;
    KLCollectionList *childList = child->asCollectionList();
    if (!childList) {
      collections.push_back(std::move(child));
      continue;
    }
    if (visited.contains(childList))
      continue;
    visited.insert(childList);
    std::vector<KLCollectionPtr> grandchildren = childList->childCollections();
    stack.push_back(Frame{std::move(child), std::move(grandchildren)});
  }
  return collections;
}

} // namespace velmora
