// OS services layer, the folders of an extraction's destination, for POSIX systems.
#include "DestinationTree.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace Os {

DestinationTree::~DestinationTree() {
  for (Node* n : order_) out_->Close(n->fd);
}

DestinationTree::Node* DestinationTree::Open(const std::string& root, const std::vector<std::string>& comps, size_t n,
                                             bool create) {
  std::unique_ptr<Node>& r = roots_[root];
  if (!r) {
    r = std::make_unique<Node>();
    r->name = root;
  }
  Node* node = r.get();
  for (size_t i = 0; i < n; ++i) {
    std::unique_ptr<Node>& c = node->children[comps[i]];
    if (!c) {
      c = std::make_unique<Node>();
      c->parent = node;
      c->name = comps[i];
    }
    node = c.get();
  }
  return OpenNode(node, create) < 0 ? nullptr : node;
}

int DestinationTree::OpenNode(Node* target, bool create) {
  target->wanted = true;
  std::vector<Node*> chain;
  Node* n = target;
  while (n->fd < 0 && n->parent) {
    chain.push_back(n);
    n = n->parent;
  }
  if (n->fd < 0) {
    // A root is reached the way the caller named it.
    const int fd = out_->OpenRoot(n->name);
    if (fd < 0) return -1;
    Opened(n, fd);
  }
  Use(n);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    Node* c = *it;
    const Hold parent(c->parent);
    int fd = out_->OpenFolder(c->parent->fd, c->name);
    if (fd < 0 && errno == ENOENT && create) {
      if (out_->MakeFolder(c->parent->fd, c->name) != 0 && errno != EEXIST) return -1;
      fd = out_->OpenFolder(c->parent->fd, c->name);
    }
    if (fd < 0) return -1;
    Opened(c, fd);
  }
  return target->fd;
}

void DestinationTree::Sweep(Node* n) {
  if (n->swept || n->fd < 0) return;
  n->swept = true;
  std::vector<std::string> names;
  if (out_->List(n->fd, names) != 0) return;
  for (const std::string& name : names) {
    const long pid = TempOwner(name);
    if (pid <= 0 || pid == static_cast<long>(::getpid())) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    mode_t mode = 0;
    if (out_->Mode(n->fd, name, mode) == 0 && (S_ISREG(mode) || S_ISLNK(mode))) out_->Remove(n->fd, name);
  }
}

long DestinationTree::TempOwner(const std::string& name) {
  if (name.size() < 10 || name.compare(0, 4, ".zr-") != 0 || name.compare(name.size() - 4, 4, ".tmp") != 0) return 0;
  const std::string mid = name.substr(4, name.size() - 8);
  const size_t dash = mid.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == mid.size() || dash > 10) return 0;
  for (size_t i = 0; i < mid.size(); ++i)
    if (i != dash && (mid[i] < '0' || mid[i] > '9')) return 0;
  return std::stol(mid.substr(0, dash));
}

void DestinationTree::Opened(Node* n, int fd) {
  n->fd = fd;
  order_.push_front(n);
  n->used = order_.begin();
  if (order_.size() <= kMaxOpen) return;
  // A folder only passed on the way to others goes first, so that walking down a long chain
  // does not push out the folders entries were written to; then the least recently used. The
  // one just opened and those held stay.
  for (const bool passedOnly : {true, false}) {
    for (auto it = std::prev(order_.end()); it != order_.begin(); --it) {
      Node* old = *it;
      if (old->holds > 0 || (passedOnly && old->wanted)) continue;
      out_->Close(old->fd);
      old->fd = -1;
      order_.erase(it);
      return;
    }
  }
}

std::string TempName(unsigned& counter) {
  return ".zr-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
}

}  // namespace Os
