#pragma once
// Which instrument class serves a family and which controller class serves a chamber model:
// the family and model aliases, the fall-back from a model the instrument cannot drive, and
// the one place that makes the controller of a class.
// Pure functions, except MakeAcqCtrlrOfClass (GUI thread).

#include "platform/Messages.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pellion {

class IAcqCtrlrView;
class TAcqCntnrForms;
class TfrmCustomAcqCtrlr;

class ESysMngrError : public Exception {
public:
    using Exception::Exception;
};

constexpr std::int32_t FamilyKSeries = 4;      // TKSeriesInstr
constexpr std::int32_t FamilyKSeriesSoft = 5;  // TKSeriesSoftInstr

// -1 (a blank controller found by the search) and 7 are the real instrument, 8 the simulated
// one; any other family stays as it is.
std::int32_t MapInstrumentFamily(std::int32_t Family);

// 7 is served as 5 and 8 as 3; any other model stays as it is.
std::int32_t MapChamberModel(std::int32_t ChamberModel);

// The model to try when the instrument cannot drive ChamberModel: 0, 6 and 11 fall back to
// 100, 3 and 5 to 0. ESysMngrError "Unknown ParsedControlerType" for any other (100 included).
std::int32_t FallbackChamberModel(std::int32_t ChamberModel);

// Falls back from ChamberModel until IsCompatible holds; ESysMngrError "Unknown
// ParsedControlerType" when the fall-backs run out.
std::int32_t CompatibleChamberModel(std::int32_t ChamberModel, const std::function<bool(std::int32_t)>& IsCompatible);

enum class TAcqCtrlrClass { Km, Kt, KtWithHtcTemps, XTR, withHP, Kz };

// The controller class of a (mapped) model: 3 Kt, 5 KtWithHtcTemps, 6 XTR, 11 withHP, 100 Kz,
// any other Km.
TAcqCtrlrClass AcqCtrlrClassOfModel(std::int32_t ChamberModel);
// "TfrmAcqCtrlrKm" and so on.
std::string AcqCtrlrClassName(TAcqCtrlrClass Class);

// Makes (and creates) a controller of Class over View. ESysMngrError naming the class for a
// class that cannot be made in this build yet.
std::shared_ptr<TfrmCustomAcqCtrlr> MakeAcqCtrlrOfClass(TAcqCtrlrClass Class, IAcqCtrlrView& View,
                                                        TAcqCntnrForms* Forms, EventLoop& Loop);

using TAcqCtrlrMaker = std::function<std::shared_ptr<TfrmCustomAcqCtrlr>(TAcqCtrlrClass Class, IAcqCtrlrView& View,
                                                                         TAcqCntnrForms* Forms, EventLoop& Loop)>;

} // namespace pellion
