// SPDX-License-Identifier: GPL-3.0-or-later
// Sound that comes back is seen: the boxes that said there was none close by
// themselves, and only those; a box about something else stays for its OK.
#include "ControlFixture.h"

#include <stdexcept>

namespace {

QStringList openTexts() {
    QStringList texts;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            texts.append(box->text());
    texts.sort();
    return texts;
}

struct SoundComingBack : ControlFixture {
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto output = std::make_unique<FakeSoundOutput>();
        sound = output.get();
        sound->setAvailable(false);
        form = std::make_unique<TForm1>(time, std::move(output), dir.filePath("beeptest"));
        form->FormActivate();
    }
};

TEST_F(SoundComingBack, ClosesTheNoSoundBoxesAndNoOther) {
    const QString startup = TForm1::NoSoundOutputText + '.';
    const QString atBeep = QStringLiteral("No sound output is available.");
    const QString other = QStringLiteral("The log test.txt cannot be written: the disk is full.");
    ASSERT_EQ(openTexts(), QStringList{startup}) << "said at start-up";

    startStop();
    ASSERT_TRUE(state().TestRunning);
    form->reportError(std::runtime_error(other.toStdString()));
    runMs(30'000);
    const QStringList whileSilent = QStringList{atBeep, startup, other};
    EXPECT_EQ(openTexts(), whileSilent) << "nothing closes while sound is still away";

    sound->setAvailable(true);
    runMs(TForm1::SoundWatchMs);
    EXPECT_EQ(openTexts(), QStringList{other});
    const std::size_t heard = sound->onsets().size();
    runMs(10'000);
    EXPECT_GT(sound->onsets().size(), heard) << "beeps play again";
    EXPECT_EQ(openTexts(), QStringList{other});

    // Lost again mid-test: said again, and closed again when it returns.
    sound->setAvailable(false);
    runMs(10'000);
    EXPECT_EQ(openTexts(), (QStringList{atBeep, other}));
    sound->setAvailable(true);
    runMs(TForm1::SoundWatchMs);
    EXPECT_EQ(openTexts(), QStringList{other});
}

} // namespace
