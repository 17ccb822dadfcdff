#pragma once

// Owns one reference to a GVariant.

#include <glib.h>

#include <memory>

namespace tavrune::shell {

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};

using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Sinks a floating value (or adds a reference to a plain one) and owns that reference.
inline VariantPtr sink_variant(GVariant* value) {
    return VariantPtr(g_variant_ref_sink(value));
}

}  // namespace tavrune::shell
