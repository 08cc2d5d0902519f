/*
 * Turns instrument family codes and chamber model codes into the codes the program serves, walks a
 * model down its fall-back chain until a caller's test accepts it, picks the controller class of a
 * model and builds that controller. AcqCtrlrClassOfModel has no case for 7 or 8, so it expects a
 * model already passed through MapChamberModel: 7 maps to 5 and so gives KtWithHtcTemps, where
 * unmapped it would give Km. MakeAcqCtrlrOfClass is the one builder, and a class that cannot be
 * built yet is turned into an ESysMngrError naming it.
 */
#include "acquisition/control/controllers/UAcqCtrlrClasses.h"

#include "acquisition/control/controllers/FAcqCtrlrKm.h"
#include "acquisition/control/controllers/FAcqCtrlrKt.h"
#include "acquisition/control/controllers/FAcqCtrlrKtWithHtcTemps.h"
#include "acquisition/control/controllers/FAcqCtrlrKz.h"
#include "acquisition/control/controllers/FAcqCtrlrXTR.h"
#include "acquisition/control/controllers/FAcqCtrlrwithHP.h"

#include <type_traits>

namespace pellion {

namespace {

// The message of the ESysMngrError thrown when a model has no fall-back left.
constexpr const char* UnknownControllerType = "Unknown ParsedControlerType";

// A controller class whose chamber-specific windows are not built yet cannot be made; the
// error names it, so the user and the log see which chamber is not served.
[[noreturn]] void ClassNotAvailable(TAcqCtrlrClass Class) {
    throw ESysMngrError("The acquisition controller " + AcqCtrlrClassName(Class) +
                        " is not available in this version of the program.");
}

template <class T>
std::shared_ptr<TfrmCustomAcqCtrlr> MakeIfComplete(TAcqCtrlrClass Class, IAcqCtrlrView& View, TAcqCntnrForms* Forms,
                                                   EventLoop& Loop) {
    // Checked at compile time, so MakeAcqCtrlr<T> is never instantiated for an abstract T; that
    // class only yields the error at run time.
    if constexpr (std::is_abstract_v<T>) {
        (void)View, (void)Forms, (void)Loop;
        ClassNotAvailable(Class);  // its measurement setup and service windows are still to come
    } else {
        return MakeAcqCtrlr<T>(View, Forms, Loop);
    }
}

} // namespace

std::int32_t MapInstrumentFamily(std::int32_t Family) {
    switch (Family) {
    // -1 and 7 both map to FamilyKSeries (4), 8 to FamilyKSeriesSoft (5).
    case -1:
    case 7:
        return FamilyKSeries;
    case 8:
        return FamilyKSeriesSoft;
    default:
        return Family;
    }
}

std::int32_t MapChamberModel(std::int32_t ChamberModel) {
    switch (ChamberModel) {
    case 7:
        return 5;
    case 8:
        return 3;
    default:
        return ChamberModel;
    }
}

std::int32_t FallbackChamberModel(std::int32_t ChamberModel) {
    switch (ChamberModel) {
    // Example: with a test that accepts only 100, model 3 goes 3, 0, 100; with a test that accepts
    // only 0, model 6 goes 6, 100 and then throws here, since 100 has no case.
    case 0:
    case 6:
    case 11:
        return 100;
    case 3:
    case 5:
        return 0;
    default:
        throw ESysMngrError(UnknownControllerType);
    }
}

// The test is asked first, so an accepted model comes back unchanged without any fall-back.
std::int32_t CompatibleChamberModel(std::int32_t ChamberModel, const std::function<bool(std::int32_t)>& IsCompatible) {
    // Every chain ends at 100, which has no fall-back, so the loop ends.
    while (!IsCompatible(ChamberModel))
        ChamberModel = FallbackChamberModel(ChamberModel);
    return ChamberModel;
}

TAcqCtrlrClass AcqCtrlrClassOfModel(std::int32_t ChamberModel) {
    switch (ChamberModel) {
    case 3:
        return TAcqCtrlrClass::Kt;
    case 5:
        return TAcqCtrlrClass::KtWithHtcTemps;
    case 6:
        return TAcqCtrlrClass::XTR;
    case 11:
        return TAcqCtrlrClass::withHP;
    case 100:
        return TAcqCtrlrClass::Kz;
    // Any model without a case, 0 included, is served by Km.
    default:
        return TAcqCtrlrClass::Km;
    }
}

std::string AcqCtrlrClassName(TAcqCtrlrClass Class) {
    switch (Class) {
    case TAcqCtrlrClass::Km:
        return "TfrmAcqCtrlrKm";
    case TAcqCtrlrClass::Kt:
        return "TfrmAcqCtrlrKt";
    case TAcqCtrlrClass::KtWithHtcTemps:
        return "TfrmAcqCtrlrKtWithHtcTemps";
    case TAcqCtrlrClass::XTR:
        return "TfrmAcqCtrlrXTR";
    case TAcqCtrlrClass::withHP:
        return "TfrmAcqCtrlrwithHP";
    case TAcqCtrlrClass::Kz:
        return "TfrmAcqCtrlrKz";
    }
    // Reached only for a value outside the enumerators, such as one made by a cast.
    return "?";
}

std::shared_ptr<TfrmCustomAcqCtrlr> MakeAcqCtrlrOfClass(TAcqCtrlrClass Class, IAcqCtrlrView& View,
                                                        TAcqCntnrForms* Forms, EventLoop& Loop) {
    switch (Class) {
    case TAcqCtrlrClass::Km:
        return MakeIfComplete<TfrmAcqCtrlrKm>(Class, View, Forms, Loop);
    case TAcqCtrlrClass::Kt:
        return MakeIfComplete<TfrmAcqCtrlrKt>(Class, View, Forms, Loop);
    case TAcqCtrlrClass::KtWithHtcTemps:
        return MakeIfComplete<TfrmAcqCtrlrKtWithHtcTemps>(Class, View, Forms, Loop);
    case TAcqCtrlrClass::XTR:
        return MakeIfComplete<TfrmAcqCtrlrXTR>(Class, View, Forms, Loop);
    case TAcqCtrlrClass::withHP:
        return MakeIfComplete<TfrmAcqCtrlrwithHP>(Class, View, Forms, Loop);
    case TAcqCtrlrClass::Kz:
        return MakeIfComplete<TfrmAcqCtrlrKz>(Class, View, Forms, Loop);
    }
    // Same out-of-range case: the thrown message then names the class "?".
    ClassNotAvailable(Class);
}

} // namespace pellion
