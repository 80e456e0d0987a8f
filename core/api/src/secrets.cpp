/*
 * Folds the names of the given projects to lower case in ASCII only and gathers them in a set, so
 * names differing just in ASCII case become one entry.
 */
#include "zorvic/api/secrets.hpp"

namespace zorvic::api {

std::unordered_set<std::string> collect_string_set(std::vector<ProjectView> projects) {
  std::unordered_set<std::string> names;
  names.reserve(projects.size());
  for (auto& p : projects) {
    // The vector was taken by value, so the name can be moved out without touching the caller's
    // own list.
    std::string name = std::move(p.name);
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    names.insert(std::move(name));
  }
  return names;
}

}  // namespace zorvic::api
