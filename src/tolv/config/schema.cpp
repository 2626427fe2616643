/*
 * Builds the schema from the bottom up: each knob's value schema gains its description and
 * default, the knobs of a table form one closed object node, and that node is hung into the tree
 * by its dotted name. Placement merges with what is already there, so a parent table may come
 * before or after its children. Shared definitions are collected on the way and attached to the
 * root at the end.
 */
#include "tolv/config/schema.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tolv/config/value_reader.hpp"
#include "tolv/toml/parse.hpp"

namespace tolv::config {

namespace {

constexpr const char* kMetaSchema = "https://json-schema.org/draft/2020-12/schema";

// For broken internal invariants only: it ends the process, so it must not be reached by input
// that can be wrong.
[[noreturn]] void unreachable(const char* what) {
  std::fprintf(stderr, "internal error: entered unreachable code: %s\n", what);
  std::abort();
}

}  // namespace

nlohmann::json toml_to_json(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      // The first dereference gives the typed node, the second the value it holds.
      return std::string(**node.as_string());
    case toml::node_type::integer:
      return **node.as_integer();
    case toml::node_type::floating_point: {
      double value = **node.as_floating_point();
      // JSON has no notation for NaN or infinity.
      return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
    }
    case toml::node_type::boolean:
      return **node.as_boolean();
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      // Dereferenced without a check because read_text turns these three kinds into text and does
      // not fail on them.
      return *read_text(node);
    case toml::node_type::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const toml::node& element : *node.as_array()) out.push_back(toml_to_json(element));
      return out;
    }
    case toml::node_type::table: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, value] : *node.as_table()) {
        out[std::string(key.str())] = toml_to_json(value);
      }
      return out;
    }
    case toml::node_type::none:
      break;
  }
  return nullptr;
}

nlohmann::json knob_schema(const KnobDescription& knob) {
  nlohmann::json out = knob.schema;
  // A schema may also be plain true or false, which has no members to add to.
  if (!out.is_object()) return out;
  if (!knob.description.empty()) out["description"] = knob.description;
  // A default that does not read only leaves "default" out.
  auto parsed = tolv::toml::parse("v = " + knob.default_toml);
  if (!parsed) return out;
  // The default is a bare TOML value, so it was parsed as the value of a throwaway key: "30"
  // becomes "v = 30" and yields the number 30 here.
  if (const toml::node* value = parsed->get("v")) out["default"] = toml_to_json(*value);
  return out;
}

// Takes `node` by value because it may be filled up with older properties before being moved into
// the tree.
void place_table(nlohmann::json& properties, std::string_view name, nlohmann::json node) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) {
      segments.emplace_back(name.substr(start));
      break;
    }
    segments.emplace_back(name.substr(start, dot - start));
    start = dot + 1;
  }
  // Holds even for an empty name, which splits into one empty segment; back() below relies on it.
  if (segments.empty()) unreachable("split yields at least one segment");

  nlohmann::json* level = &properties;
  // Walks all segments but the last. For "a.b.c" it enters or creates "a", then "b", and leaves
  // `level` at the properties of "b", where "c" is then placed.
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (!level->contains(segments[i])) {
      (*level)[segments[i]] = {{"type", "object"}, {"properties", nlohmann::json::object()}};
    }
    nlohmann::json& parent = (*level)[segments[i]];
    if (!parent.is_object() || !parent.contains("properties") ||
        !parent["properties"].is_object()) {
      unreachable("parent nodes are built with properties");
    }
    level = &parent["properties"];
  }

  const std::string& last = segments.back();
  auto old = level->find(last);
  if (old != level->end()) {
    // Happens when a child was placed first: with "a.b" placed, "a" exists as an intermediate node
    // holding "b", and the real "a" must take "b" over. On a clash the new node's property wins,
    // and members of the old node other than its properties are dropped.
    if (old->is_object() && old->contains("properties") && (*old)["properties"].is_object() &&
        node.contains("properties") && node["properties"].is_object()) {
      for (auto& [key, value] : (*old)["properties"].items()) {
        if (!node["properties"].contains(key)) node["properties"][key] = value;
      }
    }
    level->erase(old);
  }
  (*level)[last] = std::move(node);
}

nlohmann::json config_schema(const std::vector<const TableDescription*>& tables) {
  nlohmann::json properties = nlohmann::json::object();
  nlohmann::json definitions = nlohmann::json::object();
  for (const TableDescription* table : tables) {
    nlohmann::json knobs = nlohmann::json::object();
    for (const KnobDescription& knob : table->knobs) {
      // A key repeated within one table keeps its last description.
      knobs[knob.key] = knob_schema(knob);
      if (knob.definitions.is_object()) {
        // The first table to bring a definition of a name keeps it.
        for (auto& [name, definition] : knob.definitions.items()) {
          if (!definitions.contains(name)) definitions[name] = definition;
        }
      }
    }
    nlohmann::json node = {
        {"type", "object"}, {"properties", std::move(knobs)}, {"additionalProperties", false}};
    if (!table->description.empty()) node["description"] = table->description;
    place_table(properties, table->name, std::move(node));
  }
  nlohmann::json root = {{"$schema", kMetaSchema},
                         {"type", "object"},
                         {"properties", std::move(properties)},
                         {"additionalProperties", false}};
  // Left out when no knob brought a definition.
  if (!definitions.empty()) root["$defs"] = std::move(definitions);
  return root;
}

nlohmann::json config_schema(const std::vector<TableDescription>& tables) {
  // The pointers borrow from `tables` and are used only during this call.
  std::vector<const TableDescription*> refs;
  refs.reserve(tables.size());
  for (const TableDescription& table : tables) refs.push_back(&table);
  return config_schema(refs);
}

}  // namespace tolv::config
