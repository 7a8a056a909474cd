<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko">
<context>
    <name>Lumack</name>
    <message>
        <source>맥북을 켜면 루맥도 자동으로 실행할까요?</source>
        <translation>PC를 켜면 루맥도 자동으로 실행할까요?</translation>
    </message>
    <message>
        <source>루맥이 꺼져 있으면 맥북 사용 시간이 기록되지 않아요. 나중에 시스템 설정 &gt; 로그인 항목에서 바꿀 수 있어요.</source>
        <translation>루맥이 꺼져 있으면 PC 사용 시간이 기록되지 않아요. 나중에 데스크톱 설정의 자동 시작 항목에서 바꿀 수 있어요.</translation>
    </message>
    <message>
        <source>자동 실행 설정을 바꾸지 못했어요. 다시 시도해주세요.</source>
        <translation>자동 실행 설정을 바꾸지 못했어요. 다시 시도해주세요.</translation>
    </message>
    <message>
        <source>시스템 설정 &gt; 로그인 항목에서 루맥을 허용해야 자동 실행돼요.</source>
        <translation>데스크톱 설정의 자동 시작 항목에서 루맥을 허용해야 자동 실행돼요.</translation>
    </message>
    <message>
        <source>안 함</source>
        <translation>안 함</translation>
    </message>
    <message>
        <source>자동 실행</source>
        <translation>자동 실행</translation>
    </message>
    <message>
        <source>모니터링 꺼짐</source>
        <translation>모니터링 꺼짐</translation>
    </message>
    <message>
        <source>모니터링 중</source>
        <translation>모니터링 중</translation>
    </message>
    <message>
        <source>%1째 맥북 사용 중</source>
        <translation>%1째 PC 사용 중</translation>
    </message>
    <message>
        <source>로그인됨</source>
        <translation>로그인됨</translation>
    </message>
    <message>
        <source>로그아웃</source>
        <translation>로그아웃</translation>
    </message>
    <message>
        <source>로그인이 필요해요</source>
        <translation>로그인이 필요해요</translation>
    </message>
    <message>
        <source>로그인 안내</source>
        <translation>로그인 안내</translation>
    </message>
    <message>
        <source>루맥에 맥북 활동시간을 로깅해요. 루맥 계정으로 로그인해주세요.</source>
        <translation>루맥에 PC 활동시간을 로깅해요. 루맥 계정으로 로그인해주세요.</translation>
    </message>
    <message>
        <source>Apple로 로그인</source>
        <translation>Apple로 로그인</translation>
    </message>
    <message>
        <source>Google로 로그인</source>
        <translation>Google로 로그인</translation>
    </message>
    <message>
        <source>카카오로 로그인</source>
        <translation>카카오로 로그인</translation>
    </message>
    <message>
        <source>로그인 취소</source>
        <translation>로그인 취소</translation>
    </message>
    <message>
        <source>Lumack 종료</source>
        <translation>Lumack 종료</translation>
    </message>
    <message>
        <source>MacSettings.updates.check</source>
        <translation>업데이트 확인…</translation>
    </message>
    <message>
        <source>최신 버전을 사용하고 있어요.</source>
        <translation>최신 버전을 사용하고 있어요.</translation>
    </message>
    <message>
        <source>업데이트를 확인하지 못했어요.</source>
        <translation>업데이트를 확인하지 못했어요.</translation>
    </message>
    <message>
        <source>새 버전이 있어요</source>
        <translation>새 버전이 있어요</translation>
    </message>
    <message>
        <source>버전 %1</source>
        <translation>버전 %1</translation>
    </message>
    <message>
        <source>릴리스 노트 보기</source>
        <translation>릴리스 노트 보기</translation>
    </message>
    <message>
        <source>다운로드 페이지 열기</source>
        <translation>다운로드 페이지 열기</translation>
    </message>
    <message>
        <source>로컬 저장소</source>
        <translation>이 컴퓨터의 로컬 저장소</translation>
    </message>
    <message>
        <source>이 데스크톱에는 트레이 아이콘이 없어 상태는 이 창에 표시돼요.</source>
        <translation>이 데스크톱에는 트레이 아이콘이 없어 상태는 이 창에 표시돼요.</translation>
    </message>
    <message>
        <source>오늘 보기</source>
        <translation>오늘 보기</translation>
    </message>
    <message>
        <source>오늘의 기록을 읽지 못했어요.</source>
        <translation>오늘의 기록을 읽지 못했어요.</translation>
    </message>
</context>
</TS>
