<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Lumack</name>
    <message>
        <source>맥북을 켜면 루맥도 자동으로 실행할까요?</source>
        <translation>Start Lumack automatically when you log in?</translation>
    </message>
    <message>
        <source>루맥이 꺼져 있으면 맥북 사용 시간이 기록되지 않아요. 나중에 시스템 설정 &gt; 로그인 항목에서 바꿀 수 있어요.</source>
        <translation>While Lumack is not running, your computer time is not recorded. You can change this later in your desktop's autostart settings.</translation>
    </message>
    <message>
        <source>자동 실행 설정을 바꾸지 못했어요. 다시 시도해주세요.</source>
        <translation>Couldn't change the autostart setting. Please try again.</translation>
    </message>
    <message>
        <source>시스템 설정 &gt; 로그인 항목에서 루맥을 허용해야 자동 실행돼요.</source>
        <translation>Allow Lumack in your desktop's autostart settings to start it automatically.</translation>
    </message>
    <message>
        <source>안 함</source>
        <translation>Not Now</translation>
    </message>
    <message>
        <source>자동 실행</source>
        <translation>Start Automatically</translation>
    </message>
    <message>
        <source>모니터링 꺼짐</source>
        <translation>Monitoring off</translation>
    </message>
    <message>
        <source>모니터링 중</source>
        <translation>Monitoring</translation>
    </message>
    <message>
        <source>%1째 맥북 사용 중</source>
        <translation>Using this PC for %1</translation>
    </message>
    <message>
        <source>로그인됨</source>
        <translation>Signed in</translation>
    </message>
    <message>
        <source>로그아웃</source>
        <translation>Sign Out</translation>
    </message>
    <message>
        <source>로그인이 필요해요</source>
        <translation>Sign-in required</translation>
    </message>
    <message>
        <source>로그인 안내</source>
        <translation>About signing in</translation>
    </message>
    <message>
        <source>루맥에 맥북 활동시간을 로깅해요. 루맥 계정으로 로그인해주세요.</source>
        <translation>Lumack logs your computer activity time. Please sign in with your Lumack account.</translation>
    </message>
    <message>
        <source>Apple로 로그인</source>
        <translation>Sign in with Apple</translation>
    </message>
    <message>
        <source>Google로 로그인</source>
        <translation>Sign in with Google</translation>
    </message>
    <message>
        <source>카카오로 로그인</source>
        <translation>Sign in with Kakao</translation>
    </message>
    <message>
        <source>로그인 취소</source>
        <translation>Cancel Sign-in</translation>
    </message>
    <message>
        <source>Lumack 종료</source>
        <translation>Quit Lumack</translation>
    </message>
    <message>
        <source>MacSettings.updates.check</source>
        <translation>Check for Updates…</translation>
    </message>
    <message>
        <source>최신 버전을 사용하고 있어요.</source>
        <translation>You're using the latest version.</translation>
    </message>
    <message>
        <source>업데이트를 확인하지 못했어요.</source>
        <translation>Couldn't check for updates.</translation>
    </message>
    <message>
        <source>새 버전이 있어요</source>
        <translation>A new version is available</translation>
    </message>
    <message>
        <source>버전 %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>릴리스 노트 보기</source>
        <translation>View Release Notes</translation>
    </message>
    <message>
        <source>다운로드 페이지 열기</source>
        <translation>Open Download Page</translation>
    </message>
    <message>
        <source>로컬 저장소</source>
        <translation>Local store on this computer</translation>
    </message>
    <message>
        <source>이 데스크톱에는 트레이 아이콘이 없어 상태는 이 창에 표시돼요.</source>
        <translation>This desktop shows no tray icon, so the status lives in this window.</translation>
    </message>
    <message>
        <source>오늘 보기</source>
        <translation>Today</translation>
    </message>
    <message>
        <source>오늘의 기록을 읽지 못했어요.</source>
        <translation>Today's records could not be read.</translation>
    </message>
</context>
</TS>
