// The include graph of the source tree, folder to folder, checked against the
// layers in layers.txt.
//
//   include_graph ROOT          prints every folder-to-folder edge with its
//                               count of include lines (code and tests apart)
//   include_graph --check ROOT  prints every include that breaks the layers
//                               and fails when there is one
//
// Rules: a file may include its own folder and the folders its layer builds
// on (transitively). A test (foo_test.cc) may also include the test helpers in
// tests/ and any platform layer, to build a machine; tests/ may include
// anything. Every folder holding sources must be a layer.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Layers {
  std::vector<std::string> order;                      // as listed, lowest first
  std::map<std::string, std::vector<std::string>> deps;  // direct
  std::map<std::string, std::set<std::string>> sees;     // itself and everything below
};

bool ReadLayers(const fs::path& file, Layers& layers, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = "cannot read " + file.string();
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      error = file.string() + ":" + std::to_string(number) + ": no ':' after the layer";
      return false;
    }
    std::string name = line.substr(0, colon);
    std::istringstream rest(line.substr(colon + 1));
    std::set<std::string> sees{name};
    std::string dep;
    while (rest >> dep) {
      if (!layers.sees.count(dep)) {
        error = file.string() + ":" + std::to_string(number) + ": " + dep + " is not listed above " + name;
        return false;
      }
      layers.deps[name].push_back(dep);
      sees.insert(layers.sees[dep].begin(), layers.sees[dep].end());
    }
    layers.order.push_back(name);
    layers.sees[name] = sees;
  }
  return true;
}

// The layer a folder belongs to: the longest layer name that is the folder or
// one of its parents; empty when none.
std::string LayerOf(const Layers& layers, const std::string& folder) {
  std::string best;
  for (const std::string& l : layers.order)
    if ((folder == l || folder.rfind(l + "/", 0) == 0) && l.size() > best.size()) best = l;
  return best;
}

bool IsSource(const fs::path& p) { return p.extension() == ".cc" || p.extension() == ".h"; }

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

struct Include {
  std::string file, target;  // paths relative to the root
  int line;
};

}  // namespace

int main(int argc, char** argv) {
  bool check = argc == 3 && std::string(argv[1]) == "--check";
  if (!(argc == 2 || check)) {
    std::fprintf(stderr, "usage: include_graph [--check] ROOT\n");
    return 2;
  }
  fs::path root = argv[argc - 1];
  Layers layers;
  std::string error;
  if (!ReadLayers(root / "layers.txt", layers, error)) {
    std::fprintf(stderr, "include_graph: %s\n", error.c_str());
    return 2;
  }
  std::set<std::string> roots;  // top folders that hold layers, and tests/
  for (const std::string& l : layers.order) roots.insert(l.substr(0, l.find('/')));
  roots.insert("tests");

  std::vector<std::string> files;
  for (const std::string& top : roots) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root / top))
      if (e.is_regular_file() && IsSource(e.path())) files.push_back(fs::relative(e.path(), root).generic_string());
  }
  std::sort(files.begin(), files.end());

  std::vector<Include> includes;
  for (const std::string& f : files) {
    std::ifstream in(root / f);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      size_t p = line.find_first_not_of(" \t");
      if (p == std::string::npos || line[p] != '#') continue;
      size_t inc = line.find("include", p);
      size_t open = line.find('"', p);
      if (inc == std::string::npos || open == std::string::npos || open < inc) continue;
      size_t close = line.find('"', open + 1);
      if (close == std::string::npos) continue;
      includes.push_back({f, line.substr(open + 1, close - open - 1), number});
    }
  }

  int broken = 0;
  auto report = [&](const Include& i, const std::string& why) {
    ++broken;
    std::printf("%s:%d: #include \"%s\": %s\n", i.file.c_str(), i.line, i.target.c_str(), why.c_str());
  };
  std::set<std::string> unlayered;
  std::map<std::pair<std::string, std::string>, std::pair<int, int>> edges;  // code, test
  for (const Include& i : includes) {
    std::string from = Folder(i.file);
    bool test = i.file.size() > 8 && i.file.compare(i.file.size() - 8, 8, "_test.cc") == 0;
    // A quoted include is looked up beside the file first, then from the root.
    std::string target = i.target;
    if (!fs::exists(root / target) && fs::exists(root / from / target)) target = from + "/" + target;
    std::string to = Folder(target);
    if (to != from) {
      auto& e = edges[{from, to}];
      (test ? e.second : e.first) += 1;
    }
    if (!check) continue;
    if (!fs::exists(root / target)) {
      report(i, "no such file in the tree");
      continue;
    }
    std::string from_layer = LayerOf(layers, from), to_layer = LayerOf(layers, to);
    if (from.rfind("tests", 0) == 0) continue;  // the test helpers build whole machines
    if (test && (to.rfind("tests", 0) == 0 || to_layer.rfind("platform/", 0) == 0)) continue;
    if (from_layer.empty()) {
      if (unlayered.insert(from).second) report(i, "folder " + from + " is in no layer of layers.txt");
      continue;
    }
    if (to_layer.empty()) {
      report(i, "folder " + to + " is in no layer of layers.txt");
      continue;
    }
    const std::set<std::string>& sees = layers.sees[from_layer];
    if (sees.count(to_layer)) continue;
    report(i, from_layer + " may not include " + to_layer);
  }

  if (check) {
    std::printf("%zu include lines in %zu files checked against %zu layers: %d break the layers\n", includes.size(),
                files.size(), layers.order.size(), broken);
    return broken ? 1 : 0;
  }
  std::printf("%-18s %-18s %5s %5s\n", "from", "to", "code", "tests");
  for (const auto& [edge, n] : edges)
    std::printf("%-18s %-18s %5d %5d\n", edge.first.c_str(), edge.second.c_str(), n.first, n.second);
  return 0;
}
