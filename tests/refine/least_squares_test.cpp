// The solver's JᵀJ against Eigen's product, bit for bit: the refinement's
// results are those of the build that used the product.
#include "refine/least_squares.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace tarnfit::refine {
namespace {

TEST(NormalMatrix, HasTheBitsOfEigensProduct) {
  std::mt19937_64 random(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  // Lengths below, at and above the one from which Eigen sums in order, and
  // ones that its depth blocking splits.
  for (const Eigen::Index n : {3, 11, 12, 13, 31, 100, 257, 600, 1500, 4000}) {
    SCOPED_TRACE(n);
    Buffer values(static_cast<std::size_t>(4 * n));
    for (int repeat = 0; repeat < 8; ++repeat) {
      // Values over many decades, and a held parameter's column of zeros
      // (signed too).
      for (double& v : values) v = normal(random) * std::exp(4.0 * normal(random));
      for (Eigen::Index k = 0; k < n && repeat % 2 == 1; ++k) values[static_cast<std::size_t>(k)] = k % 3 ? 0.0 : -0.0;
      const Jacobian jacobian(values.data(), n, 4);
      const Eigen::Matrix4d product = jacobian.transpose() * jacobian;
      const Eigen::Matrix4d all =
          normal_matrix(jacobian, {true, true, true, true}, product_depth(static_cast<std::size_t>(n)));
      EXPECT_EQ(std::memcmp(all.data(), product.data(), sizeof(double) * 16), 0) << all << "\n\n" << product;
      // With parameters held, their rows and columns are 0 and the others
      // those of the product.
      for (const std::array<bool, 4> free :
           {std::array{false, false, true, true}, std::array{true, false, true, true},
            std::array{false, true, true, false}, std::array{false, false, false, true}}) {
        const Eigen::Matrix4d some = normal_matrix(jacobian, free, product_depth(static_cast<std::size_t>(n)));
        for (std::size_t i = 0; i < 4; ++i) {
          for (std::size_t j = 0; j < 4; ++j) {
            const bool fitted = free[i] && free[j];
            const auto row = static_cast<Eigen::Index>(i), column = static_cast<Eigen::Index>(j);
            const double expected = fitted ? product(row, column) : 0.0;
            if (n >= kFewestSummedInOrder || fitted) {
              EXPECT_EQ(std::memcmp(&some(row, column), &expected, sizeof(double)), 0) << i << ", " << j;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnfit::refine
