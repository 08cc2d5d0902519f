/*
 * Tests TPolyFit, a least-squares polynomial fit whose coefficients run in ascending powers, as
 * CalcY evaluates them, with the term count taken from the size of the coefficient array. It
 * covers the correlation r reported with each fit, fits over an inclusive index range, the
 * EFittingError messages for input that cannot be fitted, and the LinearRegression overloads.
 */
#include "common/UPolynomialFit.h"

#include <gtest/gtest.h>

#include <string>

using namespace pellion;

namespace {

// Returns the EFittingError message of a fit with Terms coefficients, or "no error" if the fit
// succeeds.
std::string FitMessage(const TDoubleArray& X, const TDoubleArray& Y, std::size_t Terms) {
    TPolyFit fit;
    TDoubleArray coeffs(Terms, 0.0);
    double r = 0;
    try {
        fit.Fit(X, Y, coeffs, r);
    } catch (const EFittingError& e) {
        return e.Message();
    }
    return "no error";
}

} // namespace

TEST(PolyFit, ExactPolynomialsGiveTheirCoefficientsAndCorrelationOne) {
    struct Case {
        TDoubleArray coeffs;
        TDoubleArray x;
    };
    // The first case has exactly as many points as terms; the others have more points than terms,
    // and all must recover their coefficients within 1e-9.
    for (const Case& c : {Case{{2.0, -3.0, 0.5}, {-1.0, 0.5, 3.0}}, Case{{1.0, 2.0}, {0, 1, 2, 3, 4}},
                          Case{{-4.0, 0.25, 1.5, -0.125}, {-2, -1, 0, 1, 2, 3, 5}}}) {
        SCOPED_TRACE(c.coeffs.size());
        TDoubleArray y;
        for (double x : c.x)
            y.push_back(TPolyFit::CalcY(c.coeffs, x));
        TPolyFit fit;
        TDoubleArray coeffs(c.coeffs.size(), 0.0);
        double r = 0;
        fit.Fit(c.x, y, coeffs, r);
        for (std::size_t i = 0; i < coeffs.size(); ++i)
            EXPECT_NEAR(coeffs[i], c.coeffs[i], 1e-9);
        EXPECT_NEAR(r, 1.0, 1e-9);
    }
}

TEST(PolyFit, CorrelationOfAConstantIsOneAndOfNoiseBelowOne) {
    TPolyFit fit;
    TDoubleArray coeffs(2, 0.0);
    double r = 0;
    fit.Fit({0, 1, 2, 3}, {5, 5, 5, 5}, coeffs, r);
    // Constant data has no spread to explain, and r is still exactly 1.
    EXPECT_EQ(r, 1.0);
    EXPECT_NEAR(coeffs[0], 5.0, 1e-12);

    fit.Fit({0, 1, 2, 3, 4, 5}, {0, 1.3, 1.7, 3.4, 3.6, 5.2}, coeffs, r);
    EXPECT_GT(r, 0.9);
    EXPECT_LT(r, 1.0);
    // A line that explains nothing: residuals as large as the spread give 0.
    fit.Fit({0, 1, 2, 3}, {1, -1, -1, 1}, coeffs, r);
    EXPECT_EQ(r, 0.0);
}

TEST(PolyFit, FitsOnlyTheGivenRange) {
    TPolyFit fit;
    TDoubleArray coeffs(2, 0.0);
    double r = 0;
    // Indices 1 to 4 hold y = 2x − 1, and the 99 and −50 at the ends are ignored.
    fit.Fit({0, 1, 2, 3, 4, 5}, {99, 1, 3, 5, 7, -50}, 1, 4, coeffs, r);
    EXPECT_NEAR(coeffs[0], -1.0, 1e-12);
    EXPECT_NEAR(coeffs[1], 2.0, 1e-12);
    EXPECT_THROW(fit.Fit({0, 1, 2}, {0, 1, 2}, 1, 3, coeffs, r), ERangeError);
}

TEST(PolyFit, RefusesWhatCannotBeFitted) {
    EXPECT_EQ(FitMessage({1, 2, 3}, {1, 2, 3}, 0), "PolyFit called with less than one term");
    EXPECT_EQ(FitMessage({1}, {1}, 2), "PolyFit called with less than two points");
    // Two points at the same x cannot fix three terms; either solver's wording is accepted.
    const std::string singular = FitMessage({1, 1}, {2, 3}, 3);
    EXPECT_TRUE(singular == "Error in GaussJordan2: matrix is singular" ||
                singular == "Error in GaussJordan: matrix is singular")
        << singular;
}

TEST(PolyFit, LinearRegressionOverloadsAgree) {
    TPolyFit fit;
    const TDoubleArray x{0, 1, 2, 3, 4}, y{7, 3, 5, 7, 20};
    double slope = 0, offset = 0;
    // Points 1..3 give 3, 5, 7, so slope 2 and offset 1; the 7 and 20 at the ends lie outside the
    // range.
    fit.LinearRegression(x, y, 1, 3, slope, offset);
    EXPECT_DOUBLE_EQ(slope, 2.0);
    EXPECT_DOUBLE_EQ(offset, 1.0);
    fit.LinearRegression(x, y, 1, 3, 15.0, slope, offset);
    EXPECT_DOUBLE_EQ(offset, 1.0);
    TDoubleArray coeffs(2, 0.0);
    fit.LinearRegression(x, y, 1, 3, coeffs);
    EXPECT_DOUBLE_EQ(coeffs[0], 1.0);
    EXPECT_DOUBLE_EQ(coeffs[1], 2.0);
    fit.LinearRegression({0, 1, 2}, {1, 3, 5}, slope, offset);
    EXPECT_DOUBLE_EQ(slope, 2.0);
    fit.LinearRegression({0, 1, 2}, {1, 3, 5}, coeffs);
    EXPECT_DOUBLE_EQ(coeffs[1], 2.0);
    TDoubleArray tooShort{42.0};
    // A one-element coefficient array cannot hold a line, so it is left unchanged at 42.
    fit.LinearRegression(x, y, tooShort);
    EXPECT_EQ(tooShort[0], 42.0);
}
