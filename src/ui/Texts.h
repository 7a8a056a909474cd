#pragma once

#include <QCoreApplication>
#include <QString>

// Every fixed text of the user interface. The Korean text is the lookup key and, without a
// translation, what is shown; the tables in translations/ map keys to the interface language
// (Korean wording for a PC, English). The status line is assembled from fixed texts and a duration
// formatted for the interface language; the e-mail address and error messages are not fixed texts
// and are shown as given.
namespace lumack::ui::texts {

inline constexpr const char *kContext = "Lumack";

/// The key `key` in the current interface language (the key itself when it has no translation).
inline QString tr(const char *key)
{
    return QCoreApplication::translate(kContext, key);
}

inline constexpr const char *kPromptTitle = QT_TRANSLATE_NOOP("Lumack", "맥북을 켜면 루맥도 자동으로 실행할까요?");
inline constexpr const char *kPromptDetail = QT_TRANSLATE_NOOP("Lumack",
    "루맥이 꺼져 있으면 맥북 사용 시간이 기록되지 않아요. 나중에 시스템 설정 > 로그인 항목에서 바꿀 수 있어요.");
inline constexpr const char *kPromptFailed
    = QT_TRANSLATE_NOOP("Lumack", "자동 실행 설정을 바꾸지 못했어요. 다시 시도해주세요.");
inline constexpr const char *kPromptApproval
    = QT_TRANSLATE_NOOP("Lumack", "시스템 설정 > 로그인 항목에서 루맥을 허용해야 자동 실행돼요.");
inline constexpr const char *kDecline = QT_TRANSLATE_NOOP("Lumack", "안 함");
inline constexpr const char *kAccept = QT_TRANSLATE_NOOP("Lumack", "자동 실행");
inline constexpr const char *kStatusOff = QT_TRANSLATE_NOOP("Lumack", "모니터링 꺼짐");
inline constexpr const char *kStatusIdle = QT_TRANSLATE_NOOP("Lumack", "모니터링 중");
/// %1: the elapsed time of the open usage session.
inline constexpr const char *kStatusInUse = QT_TRANSLATE_NOOP("Lumack", "%1째 맥북 사용 중");
inline constexpr const char *kSignedIn = QT_TRANSLATE_NOOP("Lumack", "로그인됨");
inline constexpr const char *kSignOut = QT_TRANSLATE_NOOP("Lumack", "로그아웃");
inline constexpr const char *kLoginNeeded = QT_TRANSLATE_NOOP("Lumack", "로그인이 필요해요");
inline constexpr const char *kLoginInfoLabel = QT_TRANSLATE_NOOP("Lumack", "로그인 안내");
inline constexpr const char *kLoginInfo
    = QT_TRANSLATE_NOOP("Lumack", "루맥에 맥북 활동시간을 로깅해요. 루맥 계정으로 로그인해주세요.");
inline constexpr const char *kApple = QT_TRANSLATE_NOOP("Lumack", "Apple로 로그인");
inline constexpr const char *kGoogle = QT_TRANSLATE_NOOP("Lumack", "Google로 로그인");
inline constexpr const char *kKakao = QT_TRANSLATE_NOOP("Lumack", "카카오로 로그인");
inline constexpr const char *kCancelSignIn = QT_TRANSLATE_NOOP("Lumack", "로그인 취소");
inline constexpr const char *kQuit = QT_TRANSLATE_NOOP("Lumack", "Lumack 종료");
inline constexpr const char *kCheckForUpdates = QT_TRANSLATE_NOOP("Lumack", "MacSettings.updates.check");
inline constexpr const char *kUpdateUpToDate = QT_TRANSLATE_NOOP("Lumack", "최신 버전을 사용하고 있어요.");
inline constexpr const char *kUpdateCheckFailed = QT_TRANSLATE_NOOP("Lumack", "업데이트를 확인하지 못했어요.");
inline constexpr const char *kUpdateTitle = QT_TRANSLATE_NOOP("Lumack", "새 버전이 있어요");
inline constexpr const char *kUpdateVersion = QT_TRANSLATE_NOOP("Lumack", "버전 %1");
inline constexpr const char *kUpdateNotes = QT_TRANSLATE_NOOP("Lumack", "릴리스 노트 보기");
inline constexpr const char *kUpdateDownload = QT_TRANSLATE_NOOP("Lumack", "다운로드 페이지 열기");
/// Caption of the account block on the embedded store; the store's folder follows it.
inline constexpr const char *kLocalStore = QT_TRANSLATE_NOOP("Lumack", "로컬 저장소");
/// The one caption line of the window "Lumack" on a desktop that shows no tray icons.
inline constexpr const char *kNoTrayCaption
    = QT_TRANSLATE_NOOP("Lumack", "이 데스크톱에는 트레이 아이콘이 없어 상태는 이 창에 표시돼요.");
/// The entry that opens today's timeline picture, and that window's title.
inline constexpr const char *kToday = QT_TRANSLATE_NOOP("Lumack", "오늘 보기");
/// Shown in place of today's picture when the records cannot be read; the reason follows.
inline constexpr const char *kTodayUnavailable = QT_TRANSLATE_NOOP("Lumack", "오늘의 기록을 읽지 못했어요.");

} // namespace lumack::ui::texts
