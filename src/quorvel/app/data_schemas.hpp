// The JSON Schemas of the product verbs' data records, printed by `--schema`. Each is a
// draft 2020-12 root document titled with the record's name; nested records are
// definitions under "$defs", referred to by "$ref".
#pragma once

#include <nlohmann/json.hpp>

namespace quorvel::app {

nlohmann::json ack_data_schema();
nlohmann::json init_data_schema();
nlohmann::json doctor_data_schema();
nlohmann::json fmt_data_schema();
nlohmann::json exceptions_data_schema();

}  // namespace quorvel::app
