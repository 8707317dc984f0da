// The stand-alone receiver of decoded records.
#include "meteocore/HardwareLayerCore/decoders/DecodedRecordList.h"

#include "meteocore/sounding/math/Mathematics.h"

namespace qm {

// Converts the source ECEF position to latitude, longitude and ellipsoid height. The corrected
// height is then set equal to the WGS84 height, with no further correction made here.
void TDecodedRecordList::RecalcNaviInfoSingle(zpUniPacket& packet) {
    const TSrcUniData& s = packet.SRC;
    const TGeodeticPoint g = EcefToGeodetic(s.srcECEF_X_m, s.srcECEF_Y_m, s.srcECEF_Z_m);
    packet.Latitude = g.lat;
    packet.Longitude = g.lon;
    packet.HeightWgs84 = EcefToGeodeticHeight(s.srcECEF_X_m, s.srcECEF_Y_m, s.srcECEF_Z_m);
    packet.HeightCorrected = packet.HeightWgs84;
}

void TDecodedRecordList::CollectDataPuni(const zpUniPacket& packet, bool isNavigationProbe) {
    keep(packet, true, isNavigationProbe);
}

void TDecodedRecordList::SetLastForGui(const zpUniPacket& packet) {
    keep(packet, false, false);
}

// Only a decision that the flight ended counts. A false decision leaves EndDecisions and
// LastEndTime untouched, so LastEndTime stays −1 until the first end packet arrives.
void TDecodedRecordList::setSondeEndDecision(bool endFly, double time) {
    if (!endFly) return;
    ++EndDecisions;
    LastEndTime = time;
}

// Count grows on every call, but a record is stored only while fewer than keepLimit_ are held.
// Records that arrive later are counted and then dropped.
void TDecodedRecordList::keep(const zpUniPacket& packet, bool collected, bool navigation) {
    ++Count;
    if (Records.size() < keepLimit_) Records.push_back({packet, collected, navigation});
}

}  // namespace qm
