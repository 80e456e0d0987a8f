// Area averaging to an exact size, fed one source row at a time: source
// column x belongs to target column x * tw / w and source row y to target row
// y * th / h, so each source pixel counts towards exactly one target pixel.
// A decoder can feed its rows as it decodes them, so a large picture is never
// held at full size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace zorvic::client::project_icon::detail {

using Bytes4 = std::uint8_t __attribute__((vector_size(4)));
using Shorts4 = std::uint16_t __attribute__((vector_size(8)));

template <class Sample>
class AreaReducer {
 public:
  // `out` receives th rows of tw pixels of `channels` samples.
  AreaReducer(std::uint32_t w, std::uint32_t h, std::uint32_t tw, std::uint32_t th, std::uint32_t channels, Sample* out)
      : w_(w),
        h_(h),
        tw_(tw),
        th_(th),
        c_(channels),
        out_(out),
        column_of_(w),
        columns_in_(tw, 0),
        sums_(std::size_t(tw) * channels, 0) {
    for (std::uint32_t x = 0; x < w; ++x) {
      column_of_[x] = static_cast<std::uint32_t>(std::uint64_t(x) * tw / w);
      ++columns_in_[column_of_[x]];
    }
  }

  // The next source row (w pixels of `channels` samples).
  void add_row(const Sample* row) {
    switch (c_) {
      case 1: accumulate<1>(row); break;
      case 2: accumulate<2>(row); break;
      case 3: accumulate<3>(row); break;
      default: accumulate<4>(row); break;
    }
    ++rows_;
    ++y_;
    if (y_ == h_ || std::uint64_t(y_) * th_ / h_ != ty_) emit();
  }

 private:
  // The sums of one target row never exceed 33 x 33 x 65535 (a short side of
  // at most 16,384 brought to 512), well inside 32 bits.
  template <std::uint32_t C>
  void accumulate(const Sample* row) {
    std::uint32_t* sums = sums_.data();
    if constexpr (C == 4) {
      // Four samples at once: one pixel is one vector of sums.
      using V = std::uint32_t __attribute__((vector_size(16)));
      using Pixel = std::conditional_t<sizeof(Sample) == 1, Bytes4, Shorts4>;
      std::uint32_t x = 0;
      for (std::uint32_t tx = 0; tx < tw_; ++tx) {
        V acc = {0, 0, 0, 0};
        for (const std::uint32_t end = x + columns_in_[tx]; x < end; ++x) {
          Pixel px;
          std::memcpy(&px, row + std::size_t(x) * 4, sizeof px);
          acc += __builtin_convertvector(px, V);
        }
        std::uint32_t* s = sums + std::size_t(tx) * 4;
        s[0] += acc[0];
        s[1] += acc[1];
        s[2] += acc[2];
        s[3] += acc[3];
      }
    } else {
      for (std::uint32_t x = 0; x < w_; ++x) {
        std::uint32_t* s = sums + std::size_t(column_of_[x]) * C;
        for (std::uint32_t k = 0; k < C; ++k) s[k] += row[std::size_t(x) * C + k];
      }
    }
  }

  void emit() {
    Sample* out_row = out_ + std::size_t(ty_) * tw_ * c_;
    for (std::uint32_t tx = 0; tx < tw_; ++tx) {
      const std::uint32_t n = columns_in_[tx] * rows_;
      for (std::uint32_t k = 0; k < c_; ++k) {
        const std::size_t i = std::size_t(tx) * c_ + k;
        out_row[i] = static_cast<Sample>((sums_[i] + n / 2) / n);
      }
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    rows_ = 0;
    ++ty_;
  }

  std::uint32_t w_, h_, tw_, th_, c_;
  Sample* out_;
  std::vector<std::uint32_t> column_of_, columns_in_, sums_;
  std::uint32_t y_ = 0, ty_ = 0, rows_ = 0;
};

}  // namespace zorvic::client::project_icon::detail
