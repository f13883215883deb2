// SPDX-License-Identifier: GPL-3.0-or-later
#include "Banners.h"

#include "BannerText.h"

namespace {

constexpr std::int32_t BannerX = 170;
constexpr std::int32_t BannerY = 30;
// The banner's cells cover rows 30 to 229 and the credit line's rows 0 to 16, so neither paints
// over the other.
constexpr std::uint16_t BannerHeight = 200;

constexpr std::int32_t CreditX = 5;
constexpr std::int32_t CreditY = 0;
constexpr std::uint16_t CreditHeight = 17;

} // namespace

void DrawStageBanner(Bitmap& bitmap, int stage, const QString& fontName) {
    WriteBannerText(bitmap, "Stage " + QByteArray::number(stage), BannerX, BannerY, fontName,
                    BannerHeight, clBlue, clWhite);
}

void DrawCreditLine(Bitmap& bitmap) {
    WriteBannerText(bitmap, QByteArray(CreditLineText), CreditX, CreditY, StartBannerFont,
                    CreditHeight, clBlue, clWhite);
}

void DrawStopBanner(Bitmap& bitmap) {
    // Shares the stage banner's origin and cell height, so its opaque cells replace the same rows,
    // 30 to 229.
    WriteBannerText(bitmap, QByteArrayLiteral("STOP!   "), BannerX, BannerY, MinuteBannerFont,
                    BannerHeight, clRed, clWhite);
}
