/*
 * Converts a nullable value to a Boolean, a whole number or text on demand. Each conversion
 * branches on the type held: stored Booleans and numbers are mapped directly, while text read as a
 * Boolean or number goes through the parsing helpers of utils.h, which raise EConvertError when it
 * does not parse. Null raises the same error, except in AsText, which gives the empty text.
 */
#include "common/passfile/variant.h"

#include "common/passfile/utils.h"

namespace cv {

namespace {

[[noreturn]] void RaiseNull(const char* type) {
    throw EConvertError(std::string("Could not convert variant of type (Null) into type (") + type +
                        ")");
}

}  // namespace

bool TVariant::AsBoolean() const {
    switch (GetType()) {
        case Type::Null:
            RaiseNull("Boolean");
        case Type::Boolean:
            return std::get<bool>(value_);
        case Type::Integer:
            return std::get<std::int32_t>(value_) != 0;
        case Type::Text:
            // The optional passed here is always filled, so the false default is never used and
            // bad text raises.
            return VarAsBoolean(std::string_view(std::get<std::string>(value_)), false);
    }
    RaiseNull("Boolean");
}

std::int32_t TVariant::AsInteger() const {
    switch (GetType()) {
        case Type::Null:
            RaiseNull("Integer");
        case Type::Boolean:
            return std::get<bool>(value_) ? -1 : 0;
        case Type::Integer:
            return std::get<std::int32_t>(value_);
        case Type::Text:
            return VarAsInteger(std::string_view(std::get<std::string>(value_)), 0);
    }
    RaiseNull("Integer");
}

std::string TVariant::AsText() const {
    switch (GetType()) {
        case Type::Null:
            return {};
        case Type::Boolean:
            return std::get<bool>(value_) ? "true" : "false";
        case Type::Integer:
            return std::to_string(std::get<std::int32_t>(value_));
        case Type::Text:
            return std::get<std::string>(value_);
    }
    return {};
}

}  // namespace cv
