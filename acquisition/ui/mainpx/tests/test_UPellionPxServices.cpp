#include "acquisition/ui/mainpx/UPellionPxServices.h"

#include "rtl/UCmnTypes.h"

#include <gtest/gtest.h>

namespace pellion {

// An export left open goes to the desktop; the offscreen desktop refuses, and that is reported.
TEST(PellionPxServices, InstallTheDesktopOpenDocumentHookForTheirLife) {
    {
        TPellionPxServices services;
        TOpenDocumentHook hook = SetOpenDocumentHook({});
        ASSERT_TRUE(hook);
        try {
            hook("/nonexistent/grid.xlsx");
            ADD_FAILURE() << "the offscreen desktop opened a document";
        } catch (const Exception& e) {
            EXPECT_NE(e.Message().find("/nonexistent/grid.xlsx"), std::string::npos);
        }
        SetOpenDocumentHook(hook);
    }
    EXPECT_FALSE(SetOpenDocumentHook({}));  // gone with the services
}

} // namespace pellion
