#pragma once
// TInterfacedObject: the framework's reference-counted object.
#include <memory>

#include "platform/rtl/object.h"

// An object that lives as long as something holds a reference to it. The
// holders keep it in std::shared_ptr (made by std::make_shared), whose count is
// the reference count; RefCount reports it, 0 while nothing holds the object.
class TInterfacedObject : public TObject, public std::enable_shared_from_this<TInterfacedObject> {
public:
  long RefCount() const { return weak_from_this().use_count(); }
};
