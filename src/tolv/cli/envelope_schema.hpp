// The JSON Schema of the printed envelope, embedded by the `schema` verb.
#pragma once

#include <nlohmann/json.hpp>

namespace tolv::cli {

nlohmann::json envelope_schema();

}  // namespace tolv::cli
