% SIX_POINT_CALL  The ten inputs of a small well-formed call: six targets on
% the coupler-point path of the linkage of KNOWN_LINKAGE, a start near it.
function args = six_point_call()
  [O3, DTHETA3, start] = known_linkage(6);
  args = [{O3, DTHETA3}, start];
end
