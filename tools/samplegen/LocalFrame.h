#pragma once

// A place on the WGS 84 ellipsoid, in degrees; north and east are positive.
struct GeoPoint {
    double latitude = 0.0;
    double longitude = 0.0;
};

// A place in metres east and north of a frame's origin.
struct LocalPoint {
    double east = 0.0;
    double north = 0.0;
};

// A flat map of the few kilometres around an origin, accurate to well under
// a metre at that size, so a route can be laid out in metres.
class LocalFrame {
public:
    // A frame centred on `origin`.
    explicit LocalFrame(GeoPoint origin);

    // Where `point` lies in the frame.
    LocalPoint ToLocal(GeoPoint point) const;

    // The geographic position of a place in the frame.
    GeoPoint ToGeo(LocalPoint point) const;

private:
    GeoPoint origin_;
    double metresPerDegreeLatitude_;
    double metresPerDegreeLongitude_;
};
