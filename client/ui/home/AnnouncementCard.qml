import QtQuick
import Tunvexa

// A one-line ticker over the announcements it is given (the home tab gives the first three): it shows
// one at a time and moves on every 4 seconds while there are several. A new announcement slides up into
// place from below over 400 ms while the previous one slides down out of view. A tap reports the
// announcement shown at that moment. With no announcements the card takes no space.
Card {
    id: card
    objectName: "announcementCard"

    property alias announcements: ticker.announcements
    property alias period: ticker.period
    readonly property alias currentIndex: ticker.currentIndex
    readonly property alias running: ticker.running

    signal tapped(announcement shown)

    visible: announcements.length > 0
    implicitHeight: visible ? 44 : 0

    AnnouncementTicker {
        id: ticker
        onSlid: previous => {
            leaving.announcement = previous
            slide.restart()
        }
    }

    Item {
        anchors.fill: parent
        clip: true

        AnnouncementItem {
            id: leaving
            objectName: "leavingItem"
            width: parent.width
            height: parent.height
            visible: slide.running
        }
        AnnouncementItem {
            id: shown
            objectName: "shownItem"
            width: parent.width
            height: parent.height
            announcement: ticker.current
        }
    }

    ParallelAnimation {
        id: slide
        NumberAnimation { target: shown; property: "y"; from: card.height; to: 0; duration: 400; easing.type: Easing.OutCubic }
        NumberAnimation { target: leaving; property: "y"; from: 0; to: card.height; duration: 400; easing.type: Easing.OutCubic }
    }

    MouseArea {
        objectName: "announcementArea"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: card.tapped(ticker.current)
    }
}
