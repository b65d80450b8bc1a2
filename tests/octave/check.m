% CHECK  Raises an error with the formatted message unless CONDITION holds.
function check(condition, varargin)
  if ~(islogical(condition) || isnumeric(condition)) || isempty(condition) || ~all(condition(:))
    error(varargin{:});
  end
end
