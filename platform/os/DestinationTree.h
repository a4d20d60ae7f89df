// OS services layer, the folders of an extraction's destination: a tree of the folders met, a
// bounded set of open descriptors, and the temporary names files are written under until whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "DestinationFiles.h"

namespace Os {

// Folders below the destination, opened one component at a time without following links and
// created where missing. Every folder met becomes a node of a tree of names, and the most
// recently used of them keep their descriptors open; a folder is reached from its nearest open
// ancestor, so entries in the same or nearby folders cost an open or two whatever their depth,
// and the number of open descriptors stays bounded however deep and wide the tree.
class DestinationTree {
 public:
  struct Node {
    Node* parent = nullptr;
    std::string name;  // the destination's path for a root
    std::unordered_map<std::string, std::unique_ptr<Node>> children;
    int fd = -1;
    std::list<Node*>::iterator used;  // place in the use order while fd is open
    int holds = 0;                    // kept open while a caller works in it
    bool wanted = false;              // asked for itself, not only passed on the way to another
    bool swept = false;               // leftovers of dead runs removed
    bool hasTime = false;             // a folder entry's time, set once the archive is done
    int64_t sec = 0;
    uint32_t nsec = 0;
  };

  // Keeps a folder's descriptor open while it is used beside another.
  class Hold {
   public:
    explicit Hold(Node* n) : n_(n) {
      if (n_) ++n_->holds;
    }
    ~Hold() {
      if (n_) --n_->holds;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Node* n_;
  };

  // Folders opened at once, beyond those held.
  static constexpr size_t kMaxOpen = 64;

  // The files are reached through the pointer at each call, so its owner may point it elsewhere
  // before any folder is opened.
  explicit DestinationTree(DestinationFiles*& out) : out_(out) {}
  ~DestinationTree();
  DestinationTree(const DestinationTree&) = delete;
  DestinationTree& operator=(const DestinationTree&) = delete;

  // The node of root/comps[0..n), its folder opened (and created, with create). Null with errno
  // set when a folder on the way cannot be opened.
  Node* Open(const std::string& root, const std::vector<std::string>& comps, size_t n, bool create);

  // The node's descriptor, opened from its nearest open ancestor.
  int OpenNode(Node* target, bool create);

  // Removes what killed runs left in a folder about to be written to: their temporary files, which
  // carry the process id of a run that has ended. Files of runs still going are left alone.
  void Sweep(Node* n);

  // Visits every folder met, each after its parent.
  template <typename Fn>
  void ForEach(Fn fn) {
    std::vector<Node*> stack;
    for (auto& [name, r] : roots_) stack.push_back(r.get());
    while (!stack.empty()) {
      Node* n = stack.back();
      stack.pop_back();
      fn(n);
      for (auto& [name, c] : n->children) stack.push_back(c.get());
    }
  }

  // The process id in a temporary file's name (.zr-<pid>-<n>.tmp), or 0 for any other name.
  static long TempOwner(const std::string& name);

 private:
  void Opened(Node* n, int fd);

  void Use(Node* n) {
    if (n->fd >= 0) order_.splice(order_.begin(), order_, n->used);
  }

  DestinationFiles*& out_;
  std::map<std::string, std::unique_ptr<Node>> roots_;
  std::list<Node*> order_;  // open folders, most recently used first
};

// A name for a file being written, unique to this process: .zr-<pid>-<n>.tmp, n counting up.
std::string TempName(unsigned& counter);

}  // namespace Os
