/*
 * Reads script strings as UTF-8 byte strings. page_text first runs the value through a small
 * script function that replaces lone surrogates, then takes the engine's byte form of the result.
 * page_text_property reads one property of an object and passes it to page_text.
 */
#include "shell/page_text.h"

#include "shell/ref_ptr.h"

namespace tavrune::shell {

namespace {

// The engine's own UTF-8 conversion stops at the first lone surrogate, so the string is made
// well formed in the engine first.
constexpr const char* well_formed_source =
    "(s) => typeof s.toWellFormed === 'function' ? s.toWellFormed()"
    " : s.replace(/[\\uD800-\\uDBFF](?![\\uDC00-\\uDFFF])|(?<![\\uD800-\\uDBFF])[\\uDC00-\\uDFFF]/g, "
    "'\\uFFFD')";

}  // namespace

std::optional<std::string> page_text(JSCValue* value) {
    if (value == nullptr || !jsc_value_is_string(value)) {
        return std::nullopt;
    }
    JSCContext* context = jsc_value_get_context(value);
    // The function is compiled anew on each call, in the value's own context. A failed evaluation
    // yields none.
    auto well_formed = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context, well_formed_source, -1));
    if (!well_formed || !jsc_value_is_function(well_formed.get())) {
        return std::nullopt;
    }
    // A throwing call leaves an exception on the context, and it is cleared here so it does not
    // linger into later evaluations.
    auto text = GObjectPtr<JSCValue>::adopt(
        jsc_value_function_call(well_formed.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
    if (!text || !jsc_value_is_string(text.get())) {
        jsc_context_clear_exception(context);
        return std::nullopt;
    }
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(text.get());
    if (bytes == nullptr) {
        return std::nullopt;
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // A null data pointer reads as an empty text.
    return data == nullptr ? std::string() : std::string(data, size);
}

std::optional<std::string> page_text_property(JSCValue* object, const char* name) {
    if (object == nullptr || !jsc_value_is_object(object)) {
        return std::nullopt;
    }
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    return page_text(value.get());
}

}  // namespace tavrune::shell
