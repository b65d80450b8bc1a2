% "help Trelvikf" finds the help file beside the MEX file and explains the
% call; the MEX file, not the help file, is what runs.
function test_help()
  text = help('Trelvikf');
  for needed = {'O3', 'DTHETA3', 'LDIMBND', 'THETA3BND', 'PIVOT4', 'IFAIL', 'int32', ...
                'radians', 'TrelvikOut.TXT', 'too many major iterations', '<0'}
    check(~isempty(strfind(text, needed{1})), 'help does not mention %s', needed{1});
  end
  for code = [0 1 2 3 4 6 7 9]
    check(~isempty(regexp(text, sprintf('\\n\\s+%d\\s', code), 'once')), ...
          'help does not explain exit code %d', code);
  end
  check(~isempty(regexp(which('Trelvikf'), '\.mex$', 'once')), 'Trelvikf resolves to %s', ...
        which('Trelvikf'));
end
