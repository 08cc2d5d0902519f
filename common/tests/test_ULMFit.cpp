/*
 * Tests TLMFit, an iterative least-squares fitter, and the model functions it ships with. Execute
 * takes x, y, optional per-point divisors of the squared residuals, a parameter vector it updates
 * in place, and a list of parameter indices to fit; unlisted parameters are held. Afterwards
 * ExitCode, ChiSqr, IterCount, Covar, FitParamsError, Start and Stop describe the last call. The
 * range Start..Stop and the results persist in the object between calls until SetFitFunc resets
 * them. Most tests fit noisy data from ExpCosFunc with the object's default five-parameter model.
 */
#include "common/ULMFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

using namespace pellion;

namespace {

struct TCosDecay {
    TDoubleArray X, Y;
};

// A damped cosine on an offset with a little reproducible noise, as the decay fitter sees it.
// Noiseless data would end in rejected steps once chi-square reaches rounding level.
TCosDecay MakeDecay(const TDoubleArray& P, int Count, double Noise = 0.5) {
    // A fixed seed makes the noise the same on every run; gen() yields 32-bit values, so dividing
    // by 2^32 gives [0, 1), and subtracting 0.5 centres it, so Noise 0.5 spreads points over
    // [-0.25, 0.25).
    std::mt19937 gen(12345);
    TCosDecay d;
    for (int i = 0; i < Count; ++i) {
        const double x = i;
        d.X.push_back(x);
        d.Y.push_back(TLMFit::ExpCosFunc(x, P) + Noise * (double(gen()) / 4294967296.0 - 0.5));
    }
    return d;
}

const TDoubleArray TrueDecay{200.0, 0.3, 0.7, 1000.0, 12.0};

} // namespace

// Each analytic gradient is compared with a central difference whose step is 1e-6 of the
// parameter, but never below 1e-6 absolute (for 100.0 the step is 1e-4), within a relative
// tolerance of 1e-6.
TEST(LMFit, AnalyticGradientsMatchCentralDifferences) {
    struct Case {
        std::string name;
        TLMFitFuncProc func;
        TDoubleArray params;
        double x;
    };
    const Case cases[] = {
        {"ExpCos", TLMFit::ExpCosFunc, {50.0, 0.3, 0.7, 100.0, 2.0}, 13.0},
        {"DoubleExpCos", TLMFit::DoubleExpCosFunc, {50.0, 0.3, 0.7, 100.0, 2.0, 0.45, -0.2, 30.0}, 13.0},
        {"Gauss", TLMFit::GaussFunc, {3.0, 1.5, 0.8}, 2.1},
        {"HarmonicAmp", TLMFit::HarmonicAmpFunc, {2.0, 5.0, 0.1}, 5.2},
        {"Lorenzian", TLMFit::LorenzianFunc, {2.0, 5.0, 0.4}, 5.3},
        {"LorenzianSqrt", TLMFit::LorenzianSqrtFunc, {2.0, 5.0, 0.4}, 4.6},
        {"Langmuir", TLMFit::LangmuirIsothermFunc, {2.0, 0.7}, 1.9},
        {"Polynomial", TLMFit::PolynomialFunc, {1.0, -2.0, 0.5, 0.25}, 1.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.params.size();
        // The shifted evaluations write their gradients into scratch so the analytic ones in grads
        // stay intact for comparison.
        TDoubleArray grads(n, 0.0), scratch(n, 0.0);
        double y = 0.0;
        c.func(c.x, c.params, y, grads);
        for (std::size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            const double h = 1e-6 * std::max(1.0, std::fabs(c.params[i]));
            TDoubleArray up = c.params, down = c.params;
            up[i] += h;
            down[i] -= h;
            double yUp = 0.0, yDown = 0.0;
            c.func(c.x, up, yUp, scratch);
            c.func(c.x, down, yDown, scratch);
            const double numeric = (yUp - yDown) / (2.0 * h);
            EXPECT_NEAR(grads[i], numeric, 1e-6 * std::max(1.0, std::fabs(numeric)));
        }
    }
}

TEST(LMFit, GradientFreeTwinsGiveTheSameValues) {
    // One 8-value vector feeds all three models, so each two-argument overload must agree exactly
    // with the gradient form given the same input.
    const TDoubleArray p8{50.0, 0.3, 0.7, 100.0, 2.0, 0.45, -0.2, 30.0};
    TDoubleArray g(8, 0.0);
    double y = 0.0;
    TLMFit::ExpCosFunc(7.5, p8, y, g);
    EXPECT_DOUBLE_EQ(TLMFit::ExpCosFunc(7.5, p8), y);
    TLMFit::DoubleExpCosFunc(7.5, p8, y, g);
    EXPECT_DOUBLE_EQ(TLMFit::DoubleExpCosFunc(7.5, p8), y);
    TLMFit::PolynomialFunc(7.5, p8, y, g);
    EXPECT_DOUBLE_EQ(TLMFit::PolynomialFunc(7.5, p8), y);
}

TEST(LMFit, ModelWithTooFewParametersRaisesRangeError) {
    TDoubleArray g(5, 0.0);
    double y = 0.0;
    EXPECT_THROW(TLMFit::ExpCosFunc(1.0, TDoubleArray{1.0, 2.0}, y, g), ERangeError);
    // DoubleExpCosFunc accepts eight parameters in the gradient test above, so this throw must
    // come from the gradient array of only 5 entries.
    EXPECT_THROW(TLMFit::DoubleExpCosFunc(1.0, TDoubleArray(8, 1.0), y, g), ERangeError);
}

TEST(LMFit, FitsDampedCosineFromNearTheTruth) {
    const TCosDecay d = MakeDecay(TrueDecay, 400);
    TLMFit fit;
    TDoubleArray p{180.0, 0.301, 0.65, 900.0, 10.0};
    // The fit range is never set, yet Start and Stop come back as 0 and 399: an unset range covers
    // the whole data.
    ASSERT_TRUE(fit.Execute(d.X, d.Y, p, {0, 1, 2, 3, 4}));
    EXPECT_EQ(fit.ExitCode(), TLMExitCode::ecSuccess);
    for (int i = 0; i < 5; ++i) {
        EXPECT_GT(fit.FitParamsError()[i], 0.0) << i;
        EXPECT_NEAR(p[i], TrueDecay[i], 5.0 * fit.FitParamsError()[i]) << i;
    }
    // Uniform noise of width 0.5 has variance 1/48 per point.
    EXPECT_NEAR(fit.ChiSqr(), 400.0 / 48.0, 2.0);
    EXPECT_GT(fit.IterCount(), 0);
    EXPECT_EQ(fit.Start(), 0);
    EXPECT_EQ(fit.Stop(), 399);
}

TEST(LMFit, NumericalGradientsReachTheSameFit) {
    const TCosDecay d = MakeDecay(TrueDecay, 400);
    TLMFit fit;
    // Wrapping the model as a gradient-free procedure makes the fitter derive the gradients
    // itself; the result must land within 5% of a standard error of the analytic fit.
    fit.SetFitFunc(TLMFitFuncNoGradsProc(TLMFit::ExpCosFunc), 5);
    TDoubleArray p{180.0, 0.301, 0.65, 900.0, 10.0};
    ASSERT_TRUE(fit.Execute(d.X, d.Y, p, {0, 1, 2, 3, 4}));
    TLMFit analytic;
    TDoubleArray q{180.0, 0.301, 0.65, 900.0, 10.0};
    ASSERT_TRUE(analytic.Execute(d.X, d.Y, q, {0, 1, 2, 3, 4}));
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(p[i], q[i], 0.05 * analytic.FitParamsError()[i]) << i;
}

TEST(LMFit, ExactDataEndsWithChiSquareZero) {
    TLMFit fit;
    fit.SetFitFunc(TLMFitFuncProc(TLMFit::PolynomialFunc), 2);
    const TDoubleArray x{0, 1, 2, 3, 4}, y{1, 3, 5, 7, 9};
    TDoubleArray p{1.5, 1.5};
    // The line is linear in its parameters, so the fit must land exactly on offset 1 and slope 2
    // with chi-square exactly 0, not merely close.
    ASSERT_TRUE(fit.Execute(x, y, p, {0, 1}));
    EXPECT_EQ(fit.ChiSqr(), 0.0);
    EXPECT_EQ(p[0], 1.0);
    EXPECT_EQ(p[1], 2.0);
}

TEST(LMFit, BadParameterListsFailWithErrorCode) {
    const TCosDecay d = MakeDecay(TrueDecay, 100);
    struct Case {
        std::string name;
        TIntArray list;
    };
    // Five invalid lists for the 5-parameter model: empty, 6 entries, a duplicate, index 5 and
    // index −1.
    for (const Case& c : {Case{"empty", {}}, Case{"longer than N", {0, 1, 2, 3, 4, 0}},
                          Case{"listed twice", {1, 1}}, Case{"outside N", {0, 5}}, Case{"negative", {-1}}}) {
        SCOPED_TRACE(c.name);
        TLMFit fit;
        // A successful fit first, so a failure cannot show the earlier success.
        TDoubleArray good = TrueDecay;
        // The slight shift gives the one-parameter fit something to converge on.
        good[1] = 0.3001;
        ASSERT_TRUE(fit.Execute(d.X, d.Y, good, {1}));
        TDoubleArray p = TrueDecay;
        p[0] = 150.0;
        EXPECT_FALSE(fit.Execute(d.X, d.Y, p, c.list));
        EXPECT_EQ(fit.ExitCode(), TLMExitCode::ecError);
        // A rejected list leaves the parameter vector untouched, and the exit code becomes ecError
        // rather than keeping the earlier ecSuccess.
        EXPECT_EQ(p[0], 150.0);
    }
}

TEST(LMFit, MaxIterCountZeroFailsEvenWhenTheFirstIterationConverges) {
    TLMFit fit;
    fit.SetFitFunc(TLMFitFuncProc(TLMFit::PolynomialFunc), 2);
    fit.SetMaxIterCount(0);
    const TDoubleArray x{0, 1, 2, 3}, y{1, 3, 5, 7};
    TDoubleArray p{1.0, 2.0000001};
    EXPECT_FALSE(fit.Execute(x, y, p, {0, 1}));
    EXPECT_EQ(fit.ExitCode(), TLMExitCode::ecMaxIterCountExceeded);
    // The first iteration runs before the limit is checked, so IterCount is 1 and the exit code is
    // ecMaxIterCountExceeded even though this start is nearly exact.
    EXPECT_EQ(fit.IterCount(), 1);
}

// Starting on the exact solution every trial step is rejected (chi-square cannot fall below 0).
TEST(LMFit, RejectedStepsEndAtTheUphillLimit) {
    TLMFit fit;
    fit.SetFitFunc(TLMFitFuncProc(TLMFit::PolynomialFunc), 2);
    const TDoubleArray x{0, 1, 2, 3}, y{1, 3, 5, 7};
    TDoubleArray p{1.0, 2.0};
    EXPECT_FALSE(fit.Execute(x, y, p, {0, 1}));
    EXPECT_EQ(fit.ExitCode(), TLMExitCode::ecMaxUphillCountExceeded);
    // 31 here and 4 with a limit of 3 show that IterCount ends one above the uphill limit, so the
    // default limit is 30.
    EXPECT_EQ(fit.IterCount(), 31);
    fit.SetMaxUphillCount(3);
    EXPECT_FALSE(fit.Execute(x, y, p, {0, 1}));
    EXPECT_EQ(fit.IterCount(), 4);
}

TEST(LMFit, ZeroGradientOfAListedParameterMakesTheMatrixSingular) {
    TLMFit fit;
    fit.SetFitFunc(
        [](double X, const TDoubleArray& P, double& Y, TDoubleArray& G) {
            Y = P[0] * X;
            G[0] = X;
            // A zero gradient for parameter 1 leaves a zero row and column in the normal matrix,
            // so the solve fails with ecError; fitting only parameter 0 keeps that column out and
            // succeeds.
            G[1] = 0.0;
        },
        2);
    const TDoubleArray x{1, 2, 3}, y{2, 4, 6.5};
    TDoubleArray p{1.0, 1.0};
    EXPECT_FALSE(fit.Execute(x, y, p, {0, 1}));
    EXPECT_EQ(fit.ExitCode(), TLMExitCode::ecError);
    EXPECT_TRUE(fit.Execute(x, y, p, {0}));
}

TEST(LMFit, HeldParametersKeepTheirValueWithZeroErrorAndCovariance) {
    const TCosDecay d = MakeDecay(TrueDecay, 300);
    TLMFit fit;
    TDoubleArray p{210.0, 0.3005, 0.69, 990.0, 11.5};
    // The list is out of order; covariance and errors must still be indexed by parameter number,
    // not list position.
    ASSERT_TRUE(fit.Execute(d.X, d.Y, p, {3, 1, 2}));
    EXPECT_EQ(p[0], 210.0);
    EXPECT_EQ(p[4], 11.5);
    const TDoubleMatrix& c = fit.Covar();
    TDoubleArray errors;
    fit.GetFitErrors(errors);
    ASSERT_EQ(errors.size(), 5u);
    for (int held : {0, 4}) {
        EXPECT_EQ(errors[held], 0.0);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(c[held][k], 0.0);
            EXPECT_EQ(c[k][held], 0.0);
        }
    }
    // Each fitted error is the square root of its covariance diagonal, and the matrix is
    // symmetric.
    for (int fitted : {1, 2, 3}) {
        EXPECT_GT(errors[fitted], 0.0);
        EXPECT_DOUBLE_EQ(errors[fitted], std::sqrt(c[fitted][fitted]));
    }
    EXPECT_DOUBLE_EQ(c[1][3], c[3][1]);
}

// For a model linear in its parameters the covariance is the inverse of the weighted normal
// matrix, whatever the order of the parameter list.
TEST(LMFit, CovarianceIsTheInverseNormalMatrixInParameterOrder) {
    // Here s = 3.75, sx = 7.75 and sxx = 24.75, so det = 3.75 × 24.75 − 7.75² = 32.75 and the
    // inverse is [sxx, −sx; −sx, s] / det.
    const TDoubleArray x{0, 1, 2, 3, 4}, y{1.1, 2.9, 5.2, 6.8, 9.1}, s2{1, 4, 1, 2, 1};
    double s = 0, sx = 0, sxx = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        s += 1 / s2[i];
        sx += x[i] / s2[i];
        sxx += x[i] * x[i] / s2[i];
    }
    const double det = s * sxx - sx * sx;
    for (const TIntArray& list : {TIntArray{0, 1}, TIntArray{1, 0}}) {
        TLMFit fit;
        fit.SetFitFunc(TLMFitFuncProc(TLMFit::PolynomialFunc), 2);
        // The tight tolerance lets the iterative result match the closed-form LinearRegression to
        // 1e-7.
        fit.SetTolerance(1e-10);
        TDoubleArray p{0.0, 1.0};
        ASSERT_TRUE(fit.Execute(x, y, s2, p, list));
        EXPECT_NEAR(fit.Covar()[0][0], sxx / det, 1e-9);
        EXPECT_NEAR(fit.Covar()[1][1], s / det, 1e-9);
        EXPECT_NEAR(fit.Covar()[0][1], -sx / det, 1e-9);
        EXPECT_NEAR(fit.Covar()[1][0], -sx / det, 1e-9);
        double slope = 0, offset = 0;
        fit.LinearRegression(x, y, s2, slope, offset);
        EXPECT_NEAR(p[1], slope, 1e-7);
        EXPECT_NEAR(p[0], offset, 1e-7);
    }
}

TEST(LMFit, ConstantWeightsScaleChiSquareOnly) {
    const TCosDecay d = MakeDecay(TrueDecay, 200);
    const TDoubleArray& y = d.Y;
    TLMFit plain, weighted;
    TDoubleArray p1{190.0, 0.3002, 0.69, 980.0, 11.0}, p2 = p1;
    ASSERT_TRUE(plain.Execute(d.X, y, p1, {0, 1, 2, 3, 4}));
    // A divisor of 4 on every point leaves the optimum unchanged and divides chi-square by 4.
    ASSERT_TRUE(weighted.Execute(d.X, y, TDoubleArray(200, 4.0), p2, {0, 1, 2, 3, 4}));
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(p1[i], p2[i], 1e-6 * std::fabs(p1[i]) + 1e-9);
    EXPECT_NEAR(weighted.ChiSqr(), plain.ChiSqr() / 4.0, 1e-9 * plain.ChiSqr());
}

TEST(LMFit, NonFiniteValuesFailInsteadOfReportingSuccess) {
    const TCosDecay d = MakeDecay(TrueDecay, 100);
    TLMFit fit;
    TDoubleArray y = d.Y;
    y[10] = NAN;
    TDoubleArray p{190.0, 0.3002, 0.69, 980.0, 11.0};
    EXPECT_FALSE(fit.Execute(d.X, y, p, {0, 1, 2, 3, 4}));
    EXPECT_EQ(fit.ExitCode(), TLMExitCode::ecError);
    TDoubleArray sigma(100, 1.0);
    sigma[3] = 0.0;
    TDoubleArray q{190.0, 0.3002, 0.69, 980.0, 11.0};
    // A zero divisor at point 3 must fail just as the NaN in y does.
    EXPECT_FALSE(fit.Execute(d.X, d.Y, sigma, q, {0, 1, 2, 3, 4}));
}

TEST(LMFit, RangeIsKeptBetweenCallsUntilTheModelIsSelectedAgain) {
    const TCosDecay longDecay = MakeDecay(TrueDecay, 300);
    const TCosDecay shortDecay = MakeDecay(TrueDecay, 100);
    TLMFit fit;
    TDoubleArray p{190.0, 0.3002, 0.69, 980.0, 11.0};
    ASSERT_TRUE(fit.Execute(shortDecay.X, shortDecay.Y, p, {0, 1, 2, 3, 4}));
    EXPECT_EQ(fit.Stop(), 99);
    TDoubleArray q{190.0, 0.3002, 0.69, 980.0, 11.0};
    ASSERT_TRUE(fit.Execute(longDecay.X, longDecay.Y, q, {0, 1, 2, 3, 4}));
    // The range 0..99 from the first call is kept and applied to the 300-point data.
    EXPECT_EQ(fit.Stop(), 99);  // the first call's range, not the new data's

    fit.SetStart(-1);
    fit.SetStop(-1);
    ASSERT_TRUE(fit.Execute(longDecay.X, longDecay.Y, q, {0, 1, 2, 3, 4}));
    // Setting −1 again makes the next call span all data, here 0..299.
    EXPECT_EQ(fit.Stop(), 299);
    // A kept range beyond shorter data is a failed fit, never a read past the array.
    TDoubleArray r{190.0, 0.3002, 0.69, 980.0, 11.0};
    EXPECT_FALSE(fit.Execute(shortDecay.X, shortDecay.Y, r, {0, 1, 2, 3, 4}));

    fit.SetFitFunc(TLMFitFuncProc(TLMFit::ExpCosFunc), 5);
    EXPECT_EQ(fit.Start(), -1);
    EXPECT_EQ(fit.Stop(), -1);
    // Selecting a model clears the range back to −1 and ChiSqr to −1.
    EXPECT_EQ(fit.ChiSqr(), -1.0);
}

TEST(LMFit, ParameterVectorShorterThanTheModelFails) {
    const TCosDecay d = MakeDecay(TrueDecay, 50);
    TLMFit fit;
    TDoubleArray p{190.0, 0.3};
    EXPECT_FALSE(fit.Execute(d.X, d.Y, p, {0, 1}));
    // Two values for a 5-parameter model fail without the vector being resized.
    EXPECT_EQ(p.size(), 2u);
}

TEST(LMFit, LinearRegressionOverTheSetRange) {
    TLMFit fit;
    const TDoubleArray x{0, 1, 2, 3, 4, 5}, y{100, 3, 5, 7, 9, -40};
    fit.SetStart(1);
    fit.SetStop(4);
    double slope = 0, offset = 0;
    fit.LinearRegression(x, y, slope, offset);
    EXPECT_DOUBLE_EQ(slope, 2.0);
    // Only points 1..4 count; they lie on y = 1 + 2x, so the outliers 100 and −40 at the ends do
    // not bend the line.
    EXPECT_DOUBLE_EQ(offset, 1.0);
    fit.LinearRegression(x, y, 24.0, slope, offset);
    EXPECT_DOUBLE_EQ(offset, 1.0);
    fit.LinearRegression(x, y, TDoubleArray(6, 2.0), slope, offset);
    EXPECT_DOUBLE_EQ(slope, 2.0);
    EXPECT_DOUBLE_EQ(offset, 1.0);
}

TEST(LMFit, LinearRegressionRaisesOnDegenerateOrOutOfRangeInput) {
    TLMFit fit;
    double slope = 0, offset = 0;
    fit.SetStart(0);
    fit.SetStop(2);
    // Identical x values make the regression degenerate (EInvalidOp), and a zero weight raises
    // EZeroDivide.
    EXPECT_THROW(fit.LinearRegression(TDoubleArray{2, 2, 2}, TDoubleArray{1, 2, 3}, slope, offset), EInvalidOp);
    EXPECT_THROW(fit.LinearRegression(TDoubleArray{1, 2, 3}, TDoubleArray{1, 2, 3}, TDoubleArray{1, 0, 1}, slope,
                                      offset),
                 EZeroDivide);
    fit.SetStop(5);
    EXPECT_THROW(fit.LinearRegression(TDoubleArray{1, 2, 3}, TDoubleArray{1, 2, 3}, slope, offset), ERangeError);
    fit.SetStart(-1);
    // Stop is still 5 here, past the three points, so this call also raises ERangeError.
    EXPECT_THROW(fit.LinearRegression(TDoubleArray{1, 2, 3}, TDoubleArray{1, 2, 3}, slope, offset), ERangeError);
}
