% The README's main job: examples/demo.m recovers its known linkage and
% prints the exit code, the dimensions and the largest target distance.
function test_demo()
  repo = fileparts(fileparts(fileparts(mfilename('fullpath'))));
  script = fullfile(repo, 'examples', 'demo.m');
  text = evalc('source(script)');
  check(IFAIL == 0 || IFAIL == 1, 'demo exit code %d', IFAIL);
  check(max(distance) < 1e-6, 'demo largest target distance %g', max(distance));
  check(max(abs(LDIM - ldim(:))) < 1e-6, 'demo dimensions %s', mat2str(LDIM', 8));
  for needed = {sprintf('exit code IFAIL = %d', IFAIL), 'ground', 'coupler point across', ...
                'largest distance between coupler point and target', ...
                fullfile(pwd(), 'TrelvikOut.TXT')}
    check(~isempty(strfind(text, needed{1})), 'the demo does not print "%s"', needed{1});
  end
  check(exist('TrelvikOut.TXT', 'file') == 2, 'the demo left no report in the current folder');
end
