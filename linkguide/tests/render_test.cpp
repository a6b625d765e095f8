// `LinkGuide --render DIR` writes every page and dialog of the wizard, and every control of each
// that carries a text shows it where the page's layout puts it.
#include "linkguide/pages.h"

#include "testing/paths.h"
#include "testing/rendered_layout.h"
#include "testing/run_program.h"
#include "testing/temp_host_root.h"
#include "ui/qt_window.h"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct RenderedPage {
    const char* file;
    int resource;
    std::vector<ui::ControlId> placed_by_the_page = {};
};

// The hidden-network page stacks the radio buttons of the security kinds it offers from the top
// and hides the others, away from their places in the layout.
const RenderedPage rendered_pages[] = {
    {"00-country.png", 144},
    {"16-select-utility.png", 129},
    {"17-help.png", 130},
    {"04-networks.png", 131},
    {"05-wep-notice.png", 137},
    {"10-wpa-notice.png", 136},
    {"06-wep-option.png", 134},
    {"07-wep-passphrase.png", 138},
    {"09-wep-hex.png", 135},
    {"11-wpa-passphrase.png", 133},
    {"13-hidden.png", 140, {1261, 1262, 1263}},
    {"14-save-profile.png", 142},
    {"169-name-in-use.png", 169},
    {"170-reserved-name.png", 170},
    {"15-review.png", 141},
};

TEST(WizardRenderTest, EveryLabelledControlShowsInkInItsPlace)
{
    orbx_testing::TempDir dir;
    const auto shots = dir.path() / "shots";
    const auto r = orbx_testing::run_program(orbx_testing::built("LinkGuide"), {"--render", shots.string()});
    ASSERT_EQ(r.code, 0) << r.err;

    // The renderer's own font rules, to measure the dialog fonts as it does.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::use_dialog_fonts();
    static int argc = 1;
    static char name[] = "linkguide_render_test";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance())
        new QGuiApplication(argc, argv);

    for (const RenderedPage& page : rendered_pages) {
        SCOPED_TRACE(page.file);
        const auto file = shots / page.file;
        EXPECT_NE(r.out.find(file.string()), std::string::npos) << "not reported:\n" << r.out;
        const QImage image(QString::fromStdString(file.string()));
        ASSERT_FALSE(image.isNull());
        for (const std::string& fault :
             orbx_testing::unlabelled_controls(image, linkguide::layout_of(page.resource),
                                               orbx_testing::Texts::from_page, page.placed_by_the_page))
            ADD_FAILURE() << fault;
    }
}

}  // namespace
