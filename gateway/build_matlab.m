% BUILD_MATLAB  Build the Trelvikf MEX file for MATLAB.
%
%   Run from any folder:  run('<repo>/gateway/build_matlab.m')
%   Edit the paths below first.  Needs a C++20 compiler set up with
%   "mex -setup C++", Eigen 3 (headers only) and cminpack.  The MEX file and
%   the help file Trelvikf.m end up in the gateway folder.

% ---- paths to edit ---------------------------------------------------------
repo_dir        = fileparts(fileparts(mfilename('fullpath')));
eigen_include   = '/usr/include/eigen3';
cminpack_include = '/usr/include/cminpack-1';
cminpack_libdir = '/usr/lib/x86_64-linux-gnu';
cminpack_lib    = 'cminpack';
% -----------------------------------------------------------------------------

subsystems = {'solvers', 'kinematics', 'problem', 'synthesis'};
sources = {fullfile(repo_dir, 'gateway', 'Trelvikfg.cpp'), ...
           fullfile(repo_dir, 'gateway', 'mex_api_host.cpp'), ...
           fullfile(repo_dir, 'gateway', 'mexfunction.cpp')};
for k = 1:numel(subsystems)
  listing = dir(fullfile(repo_dir, subsystems{k}, '*.cpp'));
  for j = 1:numel(listing)
    sources{end + 1} = fullfile(listing(j).folder, listing(j).name); %#ok<AGROW>
  end
end

if ispc
  cxxflags = 'COMPFLAGS=$COMPFLAGS /std:c++20';
else
  cxxflags = 'CXXFLAGS=$CXXFLAGS -std=c++20';
end

mex('-R2017b', '-O', cxxflags, ...
    ['-I' repo_dir], ['-I' eigen_include], ['-I' cminpack_include], ...
    ['-L' cminpack_libdir], ['-l' cminpack_lib], ...
    '-output', 'Trelvikf', '-outdir', fullfile(repo_dir, 'gateway'), ...
    sources{:});
