#include "platform/runtime/Node.h"

namespace Fenna {

std::size_t Node::Census::count = 0;

void Node::destroy() const {
  uses_ = 1;  // Destructors notify; a handle taken meanwhile must not free the node again.
  const_cast<Node*>(this)->lastUserGone();
  delete this;
}

}  // namespace Fenna
