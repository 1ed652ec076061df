// qumo-bench-floor FILE: the least a list query must do with a dumped log,
// as a floor for the benchmark: read the file, count the levels and pick
// the 50 lines with the newest time texts.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  std::fseek(in, 0, SEEK_END);
  std::string text(static_cast<size_t>(std::ftell(in)), '\0');
  std::rewind(in);
  if (std::fread(text.data(), 1, text.size(), in) != text.size()) return 1;
  std::fclose(in);
  long counts[4] = {};
  std::vector<std::string_view> newest;  // a heap, the oldest on top
  const auto newer = [](std::string_view a, std::string_view b) {
    return a > b;
  };
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    ++counts[line.empty() ? 0 : std::min(line[0] - '0', 3) & 3];
    const size_t time = line.find('\t', line.find('\t') + 1) + 1;
    const std::string_view key = line.substr(time, 19);
    if (newest.size() < 50) {
      newest.push_back(key);
      std::push_heap(newest.begin(), newest.end(), newer);
    } else if (key > newest.front()) {
      std::pop_heap(newest.begin(), newest.end(), newer);
      newest.back() = key;
      std::push_heap(newest.begin(), newest.end(), newer);
    }
  }
  std::printf("%ld %ld %ld %zu\n", counts[1], counts[2], counts[3],
              newest.size());
  return 0;
}
