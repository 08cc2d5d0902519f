/*
 * Checks the polynomial helpers: the quadratic solver's two roots and the exact texts of its
 * refusals, the choice of a root inside a range, least-squares coefficient fitting and evaluation.
 * Coefficient arrays run from the constant term upward, and the solver subtracts its last argument
 * from the constant before it solves, as the worked cases show.
 */
#include "common/UCmnPolyFit.h"

#include <gtest/gtest.h>

#include <string>

using namespace pellion;

TEST(CmnPolyFit, SolveQuadraticGivesBothRoots) {
    double r1 = 0, r2 = 0;
    // (x - 2)(x - 5) = x^2 - 7x + 10 = Y with Y = 4 gives x^2 - 7x + 6: roots 6 and 1.
    SolveQuadratic({10.0, -7.0, 1.0}, r1, r2, 4.0);
    EXPECT_DOUBLE_EQ(r1, 6.0);
    EXPECT_DOUBLE_EQ(r2, 1.0);
    // -x^2 + 7x - 10 = 0: h = -3.5, so Root1 = 3.5 + 1.5.
    SolveQuadratic({-10.0, 7.0, -1.0}, r1, r2, 0.0);
    // Root1 is the larger root here and Root2 the smaller, even though the leading coefficient is
    // negative.
    EXPECT_DOUBLE_EQ(r1, 5.0);
    EXPECT_DOUBLE_EQ(r2, 2.0);
}

TEST(CmnPolyFit, SolveQuadraticRefusesWithItsTexts) {
    struct Case {
        TDoubleArray coeffs;
        std::string text;
    };
    for (const Case& c : {Case{{1.0, 2.0}, "Wrong number of coefficents"},
                          Case{{1.0, 2.0, 0.0}, "This is not a second degree equation"},
                          Case{{1.0, 0.0, 1.0}, "Only imaginary solutions to equation"}}) {
        double r1 = 0, r2 = 0;
        try {
            // Each malformed input must raise an assertion carrying exactly the listed text: a
            // wrong length, a zero x^2 coefficient, or a negative discriminant.
            SolveQuadratic(c.coeffs, r1, r2, 0.0);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Message(), c.text);
        }
    }
}

TEST(CmnPolyFit, SolveQuadraticInRangeFallsBackToTheSecondRoot) {
    // Roots 6 (Root1) and 1 (Root2) of x^2 - 7x + 6.
    EXPECT_DOUBLE_EQ(SolveQuadraticInRange(6.0, -7.0, 1.0, 0.0, 5.0, 7.0), 6.0);
    // Root 1 (6) lies outside 0 to 2, so the second root, 1, is returned.
    EXPECT_DOUBLE_EQ(SolveQuadraticInRange(6.0, -7.0, 1.0, 0.0, 0.0, 2.0), 1.0);
    EXPECT_DOUBLE_EQ(SolveQuadraticInRange(6.0, -7.0, 1.0, 0.0, 10.0, 20.0), 1.0);  // neither in range
}

TEST(CmnPolyFit, PolyFitCoefficientsRecoversAnExactQuadratic) {
    const TDoubleArray truth{3.0, -0.5, 0.002};
    TDoubleArray x, y;
    for (int i = 0; i < 12; ++i) {
        x.push_back(100.0 * i);
        y.push_back(PolyValue(truth, x.back()));
    }
    TDoubleArray coeffs(3, 0.0);
    // coeffs is sized to 3 beforehand, one entry for each coefficient from the constant upward, in
    // the same order as truth.
    PolyFitCoefficients(x, y, coeffs);
    EXPECT_NEAR(coeffs[0], truth[0], 1e-7);
    EXPECT_NEAR(coeffs[1], truth[1], 1e-9);
    EXPECT_NEAR(coeffs[2], truth[2], 1e-12);
}

TEST(CmnPolyFit, PolyFitCoefficientsRaisesOnASingularSystem) {
    TDoubleArray coeffs(3, 0.0);
    try {
        // With every x equal, the normal equations are singular, and the fit is expected to raise
        // an exception with this message.
        PolyFitCoefficients({2.0, 2.0, 2.0}, {1.0, 2.0, 3.0}, coeffs);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Gaussian fitting in Polyfitting = 0");
    }
}

TEST(CmnPolyFit, PolyValueIsHorner) {
    // The coefficients run from the constant upward: 1 + 2*2 + 3*2^2 = 17, and an empty list gives
    // 0.
    EXPECT_DOUBLE_EQ(PolyValue({1.0, 2.0, 3.0}, 2.0), 17.0);
    EXPECT_DOUBLE_EQ(PolyValue({}, 2.0), 0.0);
}
